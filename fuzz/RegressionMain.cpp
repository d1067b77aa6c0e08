// Replays inputs through a fuzz target's entry point without libFuzzer, so that the
// ordinary test run, with any compiler and with or without sanitizers, repeats every
// input that once crashed or hung a target. Arguments are files or folders (their
// regular files, in name order); a missing folder is skipped. Fails when no input is
// found, so a test cannot pass by running nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);

namespace
{
namespace fs = std::filesystem;

std::vector<fs::path> CollectInputs(int aCount, char** aArguments)
{
    std::vector<fs::path> inputs;
    for (int i = 0; i < aCount; ++i)
    {
        const fs::path path(aArguments[i]);
        if (fs::is_regular_file(path))
            inputs.push_back(path);
        if (!fs::is_directory(path))
            continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
        {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    return inputs;
}
} // namespace

int main(int aCount, char** aArguments)
{
    const std::vector<fs::path> inputs = CollectInputs(aCount - 1, aArguments + 1);
    if (inputs.empty())
    {
        std::fprintf(stderr, "No inputs found\n");
        return 1;
    }

    for (const fs::path& input : inputs)
    {
        // Named first, so that a crash shows which input caused it.
        std::printf("%s\n", input.string().c_str());
        std::fflush(stdout);
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs ran\n", inputs.size());
    return 0;
}
