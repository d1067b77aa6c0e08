#include <es_loader/FormId.h>

#include <spdlog/spdlog.h>

namespace
{
constexpr unsigned kMasterIndexShift = 24;
constexpr unsigned kLightIndexShift = 12;
constexpr uint32_t kLightPrefixBase = 0xFE000000;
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

    spdlog::warn("Form id prefix not found: {:X}", masterIndex);
    return 0;
}
