/*
 * Turns the bytes at a reader's position into text, form ids and the small chunk structs. The text
 * helpers cut what they copy to the bytes left, so a stored length larger than the data cannot
 * make them copy past its end. Each constructor reads its fields in turn from the one moving
 * position, so the order of the reads and the width of each field are the stored layout.
 */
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
    // An element size of 0 counts as 1, which avoids a division by zero. With 10 bytes left and
    // elements of 4, 2 fit, so a claimed count of 5 comes back as 2.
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
    // Without a zero byte find gives npos, the largest size_t, and the minimum turns that into all
    // the bytes left.
    const size_t length = std::min(rest.find('\0'), left);
    Kestrel::String text = PeekText(aReader, length);
    // The length leaves out the zero byte, hence the one more: "ab" and its zero byte move the
    // reader by 3.
    aReader.Advance(length + 1);
    return text;
}

Kestrel::String ReadSizedString(Kestrel::Buffer::Reader& aReader)
{
    // Starts at 0 so that a failed read of the count gives empty text and no move.
    uint16_t length = 0;
    aReader.Read(length);
    Kestrel::String text = PeekText(aReader, length);
    aReader.Advance(length);
    return text;
}

uint32_t ReadFormId(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
{
    uint32_t formId = 0;
    aReader.Read(formId);
    return ToLoadOrderFormId(formId, aFormIdPrefixes);
}

BasicObject::BasicObject(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
    : m_baseId(ReadFormId(aReader, aFormIdPrefixes))
{
}

BaseStats::BaseStats(Kestrel::Buffer::Reader& aReader)
{
    // One 4-byte field and ten 2-byte fields make up the 24 bytes; changing a field's type would
    // shift every read after it.
    aReader.Read(m_flags);
    aReader.Read(m_magickaOffset);
    aReader.Read(m_staminaOffset);
    aReader.Read(m_level);
    aReader.Read(m_calcMinLevel);
    aReader.Read(m_calcMaxLevel);
    aReader.Read(m_speedMultiplier);
    aReader.Read(m_dispositionBase);
    aReader.Read(m_templateDataFlags);
    aReader.Read(m_healthOffset);
    aReader.Read(m_bleedoutOverride);
}

DefaultOutfit::DefaultOutfit(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
    : m_formId(ReadFormId(aReader, aFormIdPrefixes))
{
}

ContainerObject::ContainerObject(Kestrel::Buffer::Reader& aReader)
{
    aReader.Read(m_formId);
    aReader.Read(m_count);
}

WeatherList::WeatherList(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes)
{
    // Assigned in the body because the chance is stored between the two ids.
    m_weatherId = ReadFormId(aReader, aFormIdPrefixes);
    aReader.Read(m_chance);
    m_globalId = ReadFormId(aReader, aFormIdPrefixes);
}

ClimateTiming::ClimateTiming(Kestrel::Buffer::Reader& aReader)
{
    aReader.Read(m_sunriseBegin);
    aReader.Read(m_sunriseEnd);
    aReader.Read(m_sunsetBegin);
    aReader.Read(m_sunsetEnd);
    aReader.Read(m_volatility);
    aReader.Read(m_moons);
}

CenterCell::CenterCell(Kestrel::Buffer::Reader& aReader)
{
    aReader.Read(m_x);
    aReader.Read(m_y);
}

LandData::LandData(Kestrel::Buffer::Reader& aReader)
{
    aReader.Read(m_defaultLandHeight);
    aReader.Read(m_defaultWaterHeight);
}
} // namespace Chunks
