/*
 * Takes bytes one at a time from the stream's buffer until '\n' or the end, keeping the first
 * aMaxKept and dropping the rest.
 */
#include <console_shell/LineReader.h>

#include <streambuf>

namespace ConsoleShell
{
bool ReadLine(std::istream& aStream, std::string& aLine, size_t aMaxKept)
{
    aLine.clear();
    std::streambuf* buffer = aStream.rdbuf();
    if (!aStream.good() || !buffer)
        return false;

    using Traits = std::streambuf::traits_type;
    bool readAny = false;
    bool ended = false;
    bool cut = false;
    for (Traits::int_type c = buffer->sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = buffer->sbumpc())
    {
        readAny = true;
        const char byte = Traits::to_char_type(c);
        if (byte == '\n')
        {
            ended = true;
            break;
        }
        if (aLine.size() < aMaxKept)
            aLine.push_back(byte);
        else
            cut = true;
    }

    // sbumpc on the buffer leaves the stream's own state untouched, so the end is recorded here
    // and the next call stops at good().
    if (!ended)
        aStream.setstate(std::ios::eofbit);
    // On a cut line the last kept byte is text, not the end of the line.
    if (!cut && !aLine.empty() && aLine.back() == '\r')
        aLine.pop_back();
    return readAny;
}
} // namespace ConsoleShell
