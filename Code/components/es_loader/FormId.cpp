#include <es_loader/FormId.h>

#include <es_loader/RepeatedLines.h>

namespace
{
constexpr unsigned kMasterIndexShift = 24;
constexpr unsigned kLightIndexShift = 12;
constexpr uint32_t kLightPrefixBase = uint32_t(kLightFilesTopByte) << kMasterIndexShift;
} // namespace

uint32_t LoadOrderPrefix(bool aIsLight, uint16_t aIndex) noexcept
{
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
    // Entry n, the file itself, follows its n masters.
    uint32_t own = 0;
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

uint32_t ToLoadOrderFormId(uint32_t aFormId, const FormIdPrefixMap& aFormIdPrefixes)
{
    return LoadOrderFormId(aFormId, GetFormIdPrefix(aFormId, aFormIdPrefixes));
}
