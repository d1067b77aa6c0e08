// Reads arbitrary bytes as a plugin file into a record index (no record decoded), then
// reads every record again from the file through the reader: one by one, all at once,
// and in a pass over every unit; and splits the bytes themselves into chunks.
#include "FuzzSupport.h"

#include <es_loader/RecordReader.h>
#include <es_loader/TESFile.h>

#include <filesystem>
#include <numeric>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static const std::filesystem::path s_path = [] {
        Fuzzing::Silence();
        return Fuzzing::ScratchPath(".esm");
    }();
    Fuzzing::WriteInput(s_path, aData, aSize);

    Kestrel::Vector<RecordChunk> chunks;
    SplitChunks(aData, aSize, chunks);

    RecordCollection collection;
    {
        TESFile file;
        file.SetDecodeRecords(false);
        if (!file.LoadFile(s_path) || !file.IndexRecords(collection))
            return 0;
    }
    RecordReader reader(collection);
    const auto count = uint32_t(collection.GetSources().GetDefinitionCount());
    RecordContents contents;
    for (uint32_t definition = 0; definition <= count; ++definition)
        reader.ReadDefinition(definition, contents);
    for (const auto& [formId, record] : collection.m_allRecords)
        reader.ReadEditorId(formId);

    std::vector<uint32_t> all(count);
    std::iota(all.begin(), all.end(), uint32_t(0));
    size_t visited = 0;
    reader.ReadEach(all, [&](const RecordContents&) { ++visited; });
    reader.ScanFile(
        0, all, [](uint64_t, const Record&) {}, [&](const RecordContents&) { ++visited; });
    return 0;
}
