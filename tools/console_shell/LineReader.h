#pragma once

// Reads text lines from a stream without letting one line take unbounded memory: the
// bytes of a line past a given count are skipped, not kept. Lines end at '\n'; a '\r'
// before it is dropped, so scripts written on Windows read the same. One thread.

#include <cstddef>
#include <istream>
#include <string>

namespace ConsoleShell
{
// The next line without its end, at most aMaxKept bytes of it (a longer line comes back
// cut to aMaxKept bytes, so that aMaxKept - 1 lets the caller tell it apart). False, and
// aLine empty, at the end of the stream; a last line without '\n' still counts.
bool ReadLine(std::istream& aStream, std::string& aLine, size_t aMaxKept);
} // namespace ConsoleShell
