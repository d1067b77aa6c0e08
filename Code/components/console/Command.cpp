/*
 * Fills in a command and pushes it onto the pending list: m_next takes the old head before the
 * constructor body replaces it.
 */
#include <console/Command.h>

#include <utility>

namespace Console
{
CommandBase::CommandBase(const char* aName, const char* aDescription, size_t aArgCount, const ArgType* aArgTypes,
                         Handler aHandler)
    : m_name(aName)
    , m_description(aDescription)
    , m_argCount(aArgCount)
    , m_argTypes(aArgTypes)
    , m_handler(std::move(aHandler))
    , m_next(s_pendingCommands)
{
    s_pendingCommands = this;
}
} // namespace Console
