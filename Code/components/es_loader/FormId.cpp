/*
 * Turns the file-local master index in a stored form id into a load-order prefix and puts the
 * object index under it. GetFormIdPrefix and ResolveFormId look the index up alike and fall back
 * on OwnPrefix, but only the first logs the miss.
 */
#include <es_loader/FormId.h>

#include <es_loader/RepeatedLines.h>

namespace
{
constexpr unsigned kMasterIndexShift = 24;
constexpr unsigned kLightIndexShift = 12;
constexpr uint32_t kLightPrefixBase = uint32_t(kLightFilesTopByte) << kMasterIndexShift;

// The file's own prefix: entry n, the file itself, follows its n masters; 0 for an empty
// map (before the file's header).
uint32_t OwnPrefix(const FormIdPrefixMap& aFormIdPrefixes) noexcept
{
    uint32_t own = 0;
    // Below every index, so that entry 0 counts too, as in a file without masters.
    int highest = -1;
    for (const auto& [index, prefix] : aFormIdPrefixes)
    {
        if (int(index) > highest)
        {
            highest = index;
            own = prefix;
        }
    }
    return own;
}
} // namespace

uint32_t LoadOrderPrefix(bool aIsLight, uint16_t aIndex) noexcept
{
    // Light index 0x123 gives 0xFE123000; standard index 5 gives 0x05000000.
    if (aIsLight)
        return kLightPrefixBase + (uint32_t(aIndex) << kLightIndexShift);
    return uint32_t(aIndex) << kMasterIndexShift;
}

uint32_t GetFormIdPrefix(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes)
{
    const uint8_t masterIndex = StoredMasterIndex(aFormId);
    const auto it = aFormIdPrefixes.find(masterIndex);
    if (it != aFormIdPrefixes.end())
        return it->second;

    LogRepeated(RepeatedLine::kFormIdPrefixNotFound, spdlog::level::warn, "Form id prefix not found: {:X}",
                masterIndex);
    return OwnPrefix(aFormIdPrefixes);
}

uint32_t ResolveFormId(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes) noexcept
{
    // Without this, 0 would take the prefix of entry 0 and seem to name a record.
    if (aFormId == 0)
        return 0;
    const auto it = aFormIdPrefixes.find(StoredMasterIndex(aFormId));
    return LoadOrderFormId(aFormId, it != aFormIdPrefixes.end() ? it->second : OwnPrefix(aFormIdPrefixes));
}

uint32_t ToLoadOrderFormId(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes)
{
    // With entry 1 at 0xFE003000, the stored 0x01000ABC becomes 0xFE003ABC.
    return LoadOrderFormId(aFormId, GetFormIdPrefix(aFormId, aFormIdPrefixes));
}
