#pragma once

// The small value types the typed records decode chunks into, and their readers.
// Every reader goes through Buffer::Reader: a read that would pass the end of the
// record data fails and leaves the field at its default, and the following reads
// are still attempted. Form ids marked "remapped" are load-order ids, the others
// are kept as stored. Plain values; no threading concerns.

#include <es_loader/FormId.h>

#include <Kestrel/Buffer.h>
#include <Kestrel/Containers.h>

#include <cstdint>
#include <type_traits>

namespace Chunks
{
// How many of aCount elements of at least aElementSize bytes the data left can hold.
size_t CountThatFits(const Kestrel::Buffer::Reader& aReader, uint64_t aCount, size_t aElementSize) noexcept;
// Moves the reader to the end of its data, so that every later read fails.
void SkipToEnd(Kestrel::Buffer::Reader& aReader) noexcept;

// Text up to the first zero byte, or to the end of the data when there is none;
// the reader moves past the zero byte.
Kestrel::String ReadZString(Kestrel::Buffer::Reader& aReader);
// A uint16 byte count, then that many bytes of text; text is cut at the end of the
// data and the reader moves by the full count.
Kestrel::String ReadSizedString(Kestrel::Buffer::Reader& aReader);
// A stored form id (0 when the read fails) converted to load order.
uint32_t ReadFormId(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes);

// REFR NAME: the placed object's base, remapped.
struct BasicObject
{
    BasicObject() = default;
    BasicObject(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes);

    uint32_t m_baseId = 0;
};

// Map-marker data of a placed object, filled by REFR from XMRK, TNAM and FNAM.
struct MapMarkerData
{
    // The game's marker kinds; values without a name here are kept as stored.
    enum class MARKER_TYPE : uint16_t
    {
        kNone = 0,
        kLandmark = 11,
    };

    // The kind first: the three fill 4 bytes without padding, and a placed object 32.
    MARKER_TYPE m_marker = MARKER_TYPE::kNone;
    bool m_isMarker = false;
    uint8_t m_flags = 0;
};
static_assert(sizeof(MapMarkerData) == 4);

// A game-setting value (GMST DATA); the owning GMST picks the type from its editor id.
struct TypedValue
{
    enum class TYPE : uint32_t
    {
        BOOL = 0,
        INT = 3,
        FLOAT = 5,
        NONE = 9,
    };

    TYPE m_type = TYPE::NONE;
    // The 4 stored bytes: m_float for FLOAT, m_int for INT and BOOL.
    union
    {
        float m_float;
        int32_t m_int = 0;
    };
};
static_assert(sizeof(TypedValue) == 8);

// NPC_ ACBS: an actor's base statistics, 24 bytes, stored as read.
struct BaseStats
{
    static constexpr uint32_t kUniqueFlag = 0x20;

    BaseStats() = default;
    explicit BaseStats(Kestrel::Buffer::Reader& aReader);

    bool IsUnique() const noexcept { return (m_flags & kUniqueFlag) != 0; }

    uint32_t m_flags = 0;
    int16_t m_magickaOffset = 0;
    int16_t m_staminaOffset = 0;
    uint16_t m_level = 0;
    uint16_t m_calcMinLevel = 0;
    uint16_t m_calcMaxLevel = 0;
    uint16_t m_speedMultiplier = 0;
    int16_t m_dispositionBase = 0;
    uint16_t m_templateDataFlags = 0;
    int16_t m_healthOffset = 0;
    uint16_t m_bleedoutOverride = 0;
};

// NPC_ DOFT: the default outfit, remapped.
struct DefaultOutfit
{
    DefaultOutfit() = default;
    DefaultOutfit(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes);

    uint32_t m_formId = 0;
};

// CONT CNTO: one item of a container; the item id is kept as stored.
struct ContainerObject
{
    ContainerObject() = default;
    explicit ContainerObject(Kestrel::Buffer::Reader& aReader);

    uint32_t m_formId = 0;
    uint32_t m_count = 0;
    // m_formId in load-order numbering (ResolveFormId), set by the container that reads it.
    uint32_t m_resolvedFormId = 0;
};

// CLMT WLST: the first 12-byte weather entry only; both ids remapped.
struct WeatherList
{
    WeatherList() = default;
    WeatherList(Kestrel::Buffer::Reader& aReader, const FormIdPrefixMap& aFormIdPrefixes);

    uint32_t m_weatherId = 0;
    uint32_t m_chance = 0;
    uint32_t m_globalId = 0;
};

// CLMT TNAM: sun and moon timing, raw bytes without unit conversion.
struct ClimateTiming
{
    ClimateTiming() = default;
    explicit ClimateTiming(Kestrel::Buffer::Reader& aReader);

    uint8_t m_sunriseBegin = 0;
    uint8_t m_sunriseEnd = 0;
    uint8_t m_sunsetBegin = 0;
    uint8_t m_sunsetEnd = 0;
    uint8_t m_volatility = 0;
    uint8_t m_moons = 0;
};

// WRLD WCTR: a world's centre cell.
struct CenterCell
{
    CenterCell() = default;
    explicit CenterCell(Kestrel::Buffer::Reader& aReader);

    int16_t m_x = 0;
    int16_t m_y = 0;
};

// WRLD DNAM: a world's default heights.
struct LandData
{
    LandData() = default;
    explicit LandData(Kestrel::Buffer::Reader& aReader);

    float m_defaultLandHeight = 0.f;
    float m_defaultWaterHeight = 0.f;
};
} // namespace Chunks
