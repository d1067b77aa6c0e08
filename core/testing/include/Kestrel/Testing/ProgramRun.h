#pragma once

// Test support for tests that drive a built program: runs a command line through the
// system's shell (sh, or cmd on Windows) with standard output and standard error sent
// to files, and gives back the exit status and both texts. One thread.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace Kestrel::Testing
{
struct ProgramRun
{
    // -1 when the program did not exit normally (a signal ended it).
    int status = -1;
    std::string out;
    std::string err;
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
// cmd's exit status for a command it cannot find.
inline constexpr int kCommandNotFound = 9009;
#endif

// aCommand must not redirect its output streams itself; their files go in aScratch.
inline ProgramRun RunCommand(const std::string& aCommand, const std::filesystem::path& aScratch)
{
    const std::filesystem::path out = aScratch / "stdout.txt";
    const std::filesystem::path err = aScratch / "stderr.txt";
    std::string command = aCommand + " > \"" + out.string() + "\" 2> \"" + err.string() + "\"";
#ifdef _WIN32
    // cmd /c removes the first and the last quote of a line that starts with one (a
    // quoted program), which would break both the program's name and the last path.
    // Quoted once more as a whole, the line reaches cmd as it was written.
    command = "\"" + command + "\"";
#endif
    int status = std::system(command.c_str());
#ifdef _WIN32
    // Wine's cmd now and then fails to start a program that it starts on every other
    // run, with status 9009 (the command was not recognised). A program that is really
    // missing fails all three tries.
    for (int retry = 0; retry < 2 && status == kCommandNotFound; ++retry)
        status = std::system(command.c_str());
#endif

    ProgramRun result;
#ifdef _WIN32
    result.status = status;
#else
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}
} // namespace Kestrel::Testing
