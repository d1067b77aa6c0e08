#pragma once

// Test support: what the kernel says of the mapping that holds an address, from
// /proc/self/smaps (Linux only).

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace Kestrel::Testing
{
// The mapping's "VmFlags:" line ("hg": huge pages advised); empty when no mapping holds
// aAddress or the system keeps no such file.
inline std::string MappingFlags(uintptr_t aAddress)
{
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);)
    {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-')
            inside = begin <= aAddress && aAddress < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}
} // namespace Kestrel::Testing
