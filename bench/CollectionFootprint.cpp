#include "CollectionFootprint.h"

#include <es_loader/ESLoader.h>
#include <es_loader/RecordCollection.h>

#include <Kestrel/Allocator.h>
#include <Kestrel/Containers.h>
#include <Kestrel/RegionAllocator.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace CollectionFootprint
{
namespace
{
// Blocks made before a record is shown to the observer are its own (its strings and
// arrays, and the payload copies of its walk, freed again); those made after the last
// record are the worlds' links to their meshes.
constexpr size_t kUntagged = SIZE_MAX;

// Carves every block from a region and remembers, for each block alive, its slot and
// the record type it was made for.
class TaggingAllocator final : public Kestrel::Allocator
{
public:
    struct Block
    {
        size_t m_slot;
        size_t m_tag;
    };

    explicit TaggingAllocator(Kestrel::RegionAllocator& aRegion) noexcept : m_region(aRegion) {}

    void* Allocate(size_t aSize) override
    {
        const size_t before = m_region.GetUsedBytes();
        void* block = m_region.Allocate(aSize);
        if (!block)
            return nullptr;
        // A block freed before comes back in the slot it had; a fresh one moves the carving point.
        const size_t carved = m_region.GetUsedBytes() - before;
        size_t& slot = m_slots[block];
        if (carved > 0)
            slot = carved;
        m_live[reinterpret_cast<uintptr_t>(block)] = Block{slot, kUntagged};
        m_pending.push_back(block);
        return block;
    }
    void Free(void* aBlock) override
    {
        m_live.erase(reinterpret_cast<uintptr_t>(aBlock));
        m_region.Free(aBlock);
    }
    size_t Size(void* aBlock) override { return m_region.Size(aBlock); }

    // The blocks made since the last call belong to a record of type number aTag.
    void Tag(size_t aTag)
    {
        for (void* block : m_pending)
        {
            if (const auto found = m_live.find(reinterpret_cast<uintptr_t>(block)); found != m_live.end())
                found->second.m_tag = aTag;
        }
        m_pending.clear();
    }

    // The live block holding aAddress, if any.
    Block* Holding(const void* aAddress)
    {
        auto found = m_live.upper_bound(reinterpret_cast<uintptr_t>(aAddress));
        if (found == m_live.begin())
            return nullptr;
        --found;
        return &found->second;
    }
    const std::map<uintptr_t, Block>& GetLive() const noexcept { return m_live; }

private:
    Kestrel::RegionAllocator& m_region;
    std::map<uintptr_t, Block> m_live;
    std::unordered_map<void*, size_t> m_slots;
    std::vector<void*> m_pending;
};

std::string TypeName(uint32_t aType)
{
    std::string name(4, ' ');
    for (size_t i = 0; i < 4; ++i)
        name[i] = char(aType >> (8 * i));
    return name;
}
} // namespace

Totals Measure(const std::filesystem::path& aData)
{
    Totals totals;
    const Kestrel::RegionPtr region(Kestrel::RegionAllocator::Create());
    if (!region)
        return totals;
    TaggingAllocator tagging(*region);
    std::vector<uint32_t> types;
    RecordCollection::ForEachDecodedType([&]<class T>(std::type_identity<T>) { types.push_back(T::kType); });
    const size_t linkTag = size_t(std::distance(types.begin(), std::find(types.begin(), types.end(), WRLD::kType)));
    {
        const Kestrel::ScopedAllocator scope(tagging);
        ESLoader loader(aData);
        loader.SetRecordObserver([&](const ObservedRecord& aRecord) {
            const auto found = std::find(types.begin(), types.end(), aRecord.m_type);
            tagging.Tag(found == types.end() ? kUntagged : size_t(std::distance(types.begin(), found)));
        });
        auto collection = loader.BuildRecordCollection();
        tagging.Tag(linkTag);
        if (!collection)
            return totals;

        // The tables, found by the block that holds a stored pair, are no record's.
        const auto addTable = [&](std::string aName, const auto& aMap) {
            Part part{.m_name = std::move(aName), .m_records = aMap.size(), .m_buckets = aMap.bucket_count()};
            if (!aMap.empty())
            {
                if (TaggingAllocator::Block* table = tagging.Holding(&*aMap.begin()))
                {
                    part.m_tableBytes = table->m_slot;
                    table->m_tag = kUntagged - 1;
                }
            }
            totals.m_parts.push_back(std::move(part));
        };
        addTable("all", collection->m_allRecords);
        size_t next = 0;
        collection->ForEachDecodedMap([&](const auto& aMap) { addTable(TypeName(types[next++]), aMap); });
        for (const auto& [address, block] : tagging.GetLive())
        {
            if (block.m_tag < types.size())
            {
                Part& part = totals.m_parts[1 + block.m_tag];
                part.m_recordBytes += block.m_slot;
                ++part.m_blocks;
            }
            else if (block.m_tag != kUntagged - 1)
                totals.m_otherBytes += block.m_slot;
        }
        totals.m_regionBytes = region->GetUsedBytes();
        collection.reset();
    }
    return totals;
}

Resident ReadResident()
{
    Resident resident;
    std::ifstream status("/proc/self/status");
    std::string line;
    const auto read = [&](std::string_view aKey, size_t& aBytes) {
        if (line.compare(0, aKey.size(), aKey) == 0)
            aBytes = size_t(std::stoull(line.substr(aKey.size()))) * 1024;
    };
    while (std::getline(status, line))
    {
        read("RssAnon:", resident.m_anonymousBytes);
        read("RssFile:", resident.m_fileBytes);
        read("VmHWM:", resident.m_peakBytes);
    }
    return resident;
}

bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5\n";
    clear.flush();
    return bool(clear);
}
} // namespace CollectionFootprint
