#include <es_loader/Chunks.h>

#include <algorithm>
#include <string_view>

namespace Chunks
{
namespace
{
// Up to aCount bytes of text at the reader position, cut at the end of the data.
// The reader does not move.
Kestrel::String PeekText(const Kestrel::Buffer::Reader& aReader, size_t aCount)
{
    const size_t length = std::min(aCount, aReader.GetBytesLeft());
    if (length == 0)
        return {};
    return Kestrel::String(reinterpret_cast<const char*>(aReader.GetDataAtPosition()), length);
}
} // namespace

size_t CountThatFits(const Kestrel::Buffer::Reader& aReader, uint64_t aCount, size_t aElementSize) noexcept
{
    const uint64_t fits = aReader.GetBytesLeft() / std::max<size_t>(aElementSize, 1);
    return size_t(std::min(aCount, fits));
}

void SkipToEnd(Kestrel::Buffer::Reader& aReader) noexcept
{
    aReader.Advance(aReader.GetBytesLeft());
}

Kestrel::String ReadZString(Kestrel::Buffer::Reader& aReader)
{
    const size_t left = aReader.GetBytesLeft();
    if (left == 0)
        return {};

    const std::string_view rest(reinterpret_cast<const char*>(aReader.GetDataAtPosition()), left);
    const size_t length = std::min(rest.find('\0'), left);
    Kestrel::String text = PeekText(aReader, length);
    aReader.Advance(length + 1);
    return text;
}

Kestrel::String ReadSizedString(Kestrel::Buffer::Reader& aReader)
{
    uint16_t length = 0;
    ReadRaw(aReader, length);
    Kestrel::String text = PeekText(aReader, length);
    aReader.Advance(length);
    return text;
}

uint32_t ReadFormId(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
{
    uint32_t formId = 0;
    ReadRaw(aReader, formId);
    return GetFormIdPrefix(formId, aFormIdPrefixes) + (formId & kFormIdObjectMask);
}

BasicObject::BasicObject(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
    : m_baseId(ReadFormId(aReader, aFormIdPrefixes))
{
}

BaseStats::BaseStats(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_flags);
    ReadRaw(aReader, m_magickaOffset);
    ReadRaw(aReader, m_staminaOffset);
    ReadRaw(aReader, m_level);
    ReadRaw(aReader, m_calcMinLevel);
    ReadRaw(aReader, m_calcMaxLevel);
    ReadRaw(aReader, m_speedMultiplier);
    ReadRaw(aReader, m_dispositionBase);
    ReadRaw(aReader, m_templateDataFlags);
    ReadRaw(aReader, m_healthOffset);
    ReadRaw(aReader, m_bleedoutOverride);
}

DefaultOutfit::DefaultOutfit(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
    : m_formId(ReadFormId(aReader, aFormIdPrefixes))
{
}

ContainerObject::ContainerObject(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_formId);
    ReadRaw(aReader, m_count);
}

WeatherList::WeatherList(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
{
    m_weatherId = ReadFormId(aReader, aFormIdPrefixes);
    ReadRaw(aReader, m_chance);
    m_globalId = ReadFormId(aReader, aFormIdPrefixes);
}

ClimateTiming::ClimateTiming(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_sunriseBegin);
    ReadRaw(aReader, m_sunriseEnd);
    ReadRaw(aReader, m_sunsetBegin);
    ReadRaw(aReader, m_sunsetEnd);
    ReadRaw(aReader, m_volatility);
    ReadRaw(aReader, m_moons);
}

CenterCell::CenterCell(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_x);
    ReadRaw(aReader, m_y);
}

LandData::LandData(Kestrel::Buffer::Reader& aReader)
{
    ReadRaw(aReader, m_defaultLandHeight);
    ReadRaw(aReader, m_defaultWaterHeight);
}
} // namespace Chunks
