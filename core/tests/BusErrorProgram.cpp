// A program that reads mapped files cut short under it, for the tests of the SIGBUS
// handler's chaining: "watched" reads past the cut of a watched mapping and goes on;
// "unwatched" reads past the cut of a mapping nobody watches, after a watched one
// installed the handler. With "chained", a handler of its own, installed first, must be
// the one to see that fault and ends the program with kChainedStatus; without it the
// program must end by SIGBUS, as it would without the guard.
#include <Kestrel/MappingGuard.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr int kChainedStatus = 42;
constexpr size_t kFileSize = size_t(64) << 10;

void OnOwnBusError(int, siginfo_t* aInfo, void*)
{
    // Only a real fault, with its address, counts.
    _exit(aInfo && aInfo->si_code > 0 ? kChainedStatus : 1);
}

// A file of kFileSize bytes of 'K' at aPath, mapped, and then cut to aKeep bytes.
const volatile uint8_t* MapThenCut(const char* aPath, size_t aKeep, int& aFile)
{
    aFile = open(aPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    const std::string bytes(kFileSize, 'K');
    if (aFile < 0 || write(aFile, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return nullptr;
    void* data = mmap(nullptr, kFileSize, PROT_READ, MAP_PRIVATE, aFile, 0);
    if (data == MAP_FAILED || ftruncate(aFile, off_t(aKeep)) != 0)
        return nullptr;
    return static_cast<const volatile uint8_t*>(data);
}
} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc != 4)
        return 2;
    const std::string mode = aArgv[1];
    if (std::strcmp(aArgv[2], "chained") == 0)
    {
        struct sigaction own = {};
        own.sa_sigaction = &OnOwnBusError;
        own.sa_flags = SA_SIGINFO;
        sigemptyset(&own.sa_mask);
        sigaction(SIGBUS, &own, nullptr);
    }
    const std::string directory = aArgv[3];

    int watchedFile = -1;
    const volatile uint8_t* watched = MapThenCut((directory + "/watched").c_str(), 100, watchedFile);
    Kestrel::MappingGuard guard;
    if (!watched || !guard.Watch(const_cast<const uint8_t*>(watched), kFileSize, watchedFile))
        return 3;
    const int past = watched[kFileSize - 1];
    std::printf("watched: read %d past the cut, cut at %zu\n", past, guard.GetCut());
    std::fflush(stdout);
    if (mode == "watched")
        return 0;

    int unwatchedFile = -1;
    const volatile uint8_t* unwatched = MapThenCut((directory + "/unwatched").c_str(), 100, unwatchedFile);
    if (!unwatched)
        return 3;
    std::printf("unwatched: read %d\n", unwatched[kFileSize - 1]);
    return 0;
}
