// Loads arbitrary bytes as a whole plugin file: the group and record walk, the
// master list, every typed record, and the navigation-mesh link pass.
#include <es_loader/TESFile.h>

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_path = [] {
        spdlog::set_level(spdlog::level::off);
        return std::filesystem::temp_directory_path() / ("kestrel-fuzz-" + std::to_string(getpid()) + ".esp");
    }();

    {
        std::ofstream file(s_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(aData), std::streamsize(aSize));
    }

    Kestrel::Map<Kestrel::String, uint8_t> masters;
    masters[Kestrel::String("Base.esm")] = 0;
    RecordCollection collection;
    {
        TESFile file(masters);
        file.SetStandardId(1);
        if (file.LoadFile(s_path))
            file.IndexRecords(collection);
    }
    collection.LinkNavMeshes();
    return 0;
}
