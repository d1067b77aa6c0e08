/*
 * Owns the array of std::any holders behind an argument stack: allocation, hand-over by move and
 * release, with pointer, position and count changed together.
 */
#include <console/ArgStack.h>

#include <Kestrel/UniquePtr.h>

#include <utility>

namespace Console
{
ArgStack::ArgStack(size_t aCount) noexcept
    : m_values(Kestrel::NewArray<std::any>(aCount))
    , m_count(m_values ? aCount : 0)
{
}

ArgStack::ArgStack(ArgStack&& aOther) noexcept
    : m_values(std::exchange(aOther.m_values, nullptr))
    , m_index(std::exchange(aOther.m_index, 0))
    , m_count(std::exchange(aOther.m_count, 0))
{
}

ArgStack& ArgStack::operator=(ArgStack&& aOther) noexcept
{
    // On self-assignment, Release would delete the very array about to be taken over, and the
    // arguments would be lost.
    if (this == &aOther)
        return *this;
    Release();
    m_values = std::exchange(aOther.m_values, nullptr);
    m_index = std::exchange(aOther.m_index, 0);
    m_count = std::exchange(aOther.m_count, 0);
    return *this;
}

ArgStack::~ArgStack()
{
    Release();
}

void ArgStack::Release() noexcept
{
    Kestrel::DeleteArray(m_values);
    m_values = nullptr;
    m_index = 0;
    m_count = 0;
}
} // namespace Console
