// Loads arbitrary bytes as a whole plugin file: the group and record walk, the
// master list, every typed record, and the navigation-mesh link pass.
#include "FuzzSupport.h"

#include <es_loader/TESFile.h>

#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_path = [] {
        Fuzzing::Silence();
        return Fuzzing::ScratchPath(".esp");
    }();
    Fuzzing::WriteInput(s_path, aData, aSize);

    RecordCollection collection;
    {
        TESFile file([](std::string_view aName) -> MasterLookup {
            if (aName == "Base.esm")
                return {MasterLookup::Result::kListed, 0};
            return {};
        });
        file.SetStandardId(1);
        if (file.LoadFile(s_path))
            file.IndexRecords(collection);
    }
    TESFile::FinishCollection(collection);
    collection.LinkNavMeshes();
    return 0;
}
