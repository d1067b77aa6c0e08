#pragma once

// The converted arguments of one command line, on their way from the line parser to the
// command's handler. Values come out in the order they went in; Pop never converts
// between types (numeric arguments are held as int64_t). Move-only; used by one thread at
// a time and handed between threads only through the command queue.

#include <any>
#include <cstddef>
#include <utility>

namespace Console
{
class ArgStack
{
public:
    // No storage: the state of a moved-from stack.
    ArgStack() noexcept = default;
    // aCount empty holders, from the default allocator; no holders when none can be had.
    explicit ArgStack(size_t aCount) noexcept;
    ArgStack(ArgStack&& aOther) noexcept;
    ArgStack& operator=(ArgStack&& aOther) noexcept;
    ArgStack(const ArgStack&) = delete;
    ArgStack& operator=(const ArgStack&) = delete;
    ~ArgStack();

    // Stores aValue at the position and advances; a value beyond the last holder is dropped.
    template <class T> void Push(T aValue)
    {
        if (m_index >= m_count)
            return;
        m_values[m_index] = std::move(aValue);
        ++m_index;
    }

    void Rewind() noexcept { m_index = 0; }

    // The value at the position when it is exactly a T, advancing past it. Otherwise
    // (another type, an empty holder, past the last holder) throws std::bad_any_cast and
    // the position stays.
    template <class T> T Pop()
    {
        if (m_index >= m_count)
            throw std::bad_any_cast();
        T value = std::any_cast<T>(m_values[m_index]);
        ++m_index;
        return value;
    }

private:
    void Release() noexcept;

    std::any* m_values = nullptr;
    size_t m_index = 0;
    // Holders in m_values, so that a stray Push or Pop stays inside the array.
    size_t m_count = 0;
};
} // namespace Console
