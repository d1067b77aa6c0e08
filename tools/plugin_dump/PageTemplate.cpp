/*
 * Cuts the page's markup once into named fragments of literal text and slots, then builds output
 * by copying a fragment's pieces and putting Html values in its slots. Html's factories decide how
 * bytes enter a value: escaped, as digits or unchanged. Rendering copies values without looking at
 * them again. Fragments and pieces are views into the markup given to the constructor, so that
 * text must outlive the template.
 */
#include <plugin_dump/PageTemplate.h>

#include <plugin_dump/JsonText.h>
#include <plugin_dump/NameText.h>

#include <Kestrel/Assert.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace PluginDump
{
namespace
{
constexpr std::string_view kFragmentOpen = "<!--@";
// The line feed belongs to the marker, so a body starts on the line after it; a marker line ending
// in "\r\n" would not match.
constexpr std::string_view kFragmentClose = "-->\n";
constexpr std::string_view kSlotOpen = "{{";
constexpr std::string_view kSlotClose = "}}";
constexpr unsigned char kFirstByteAboveAscii = 0x80;

// '&', '<', '>', '"' and '\'' as references; false for any other character.
bool AppendMarkupReference(std::string& aOut, char aChar)
{
    switch (aChar)
    {
    case '&':
        aOut += "&amp;";
        return true;
    case '<':
        aOut += "&lt;";
        return true;
    case '>':
        aOut += "&gt;";
        return true;
    case '"':
        aOut += "&quot;";
        return true;
    case '\'':
        aOut += "&#39;";
        return true;
    default:
        return false;
    }
}

// Writes two hexadecimal digits, high half first: 0x1B gives "&#x1B;".
void AppendReference(std::string& aOut, unsigned char aByte)
{
    constexpr const char* kHexDigits = "0123456789ABCDEF";
    // NUL has no reference a parser keeps.
    if (aByte == 0)
    {
        aOut += "&#xFFFD;";
        return;
    }
    aOut += "&#x";
    aOut += kHexDigits[aByte >> 4];
    aOut += kHexDigits[aByte & 0xF];
    aOut += ';';
}
} // namespace

// Works byte by byte and can't fail, whatever the encoding: '<' becomes "&lt;", 0x1B a reference,
// and 0xE9 the two UTF-8 bytes of U+00E9.
Html Html::Escape(std::string_view aBytes)
{
    Html html;
    std::string& out = html.m_text;
    out.reserve(aBytes.size());
    for (const char c : aBytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (AppendMarkupReference(out, c))
            continue;
        // A reference to a character from U+0080 to U+009F would read as another one.
        if (byte < kFirstByteAboveAscii && IsControlCharacter(byte))
            AppendReference(out, byte);
        else
            AppendByteCharacter(byte, out);
    }
    return html;
}

Html Html::EscapeName(std::string_view aName)
{
    Html html;
    std::string& out = html.m_text;
    for (size_t at = 0; at < aName.size();)
    {
        // The loop advances by the piece's length alone, so it ends only if each piece has at
        // least one byte.
        const NamePiece piece = ReadNamePiece(aName, at);
        const std::string_view bytes = aName.substr(at, piece.m_length);
        at += piece.m_length;
        if (piece.m_isCharacter && !IsControlCharacter(piece.m_value))
        {
            // The five markup characters are single bytes, so a longer piece is copied without
            // asking.
            if (bytes.size() > 1 || !AppendMarkupReference(out, bytes[0]))
                out += bytes;
            continue;
        }
        // A line feed in a name shows as \x0A; a piece of several bytes gives one \xNN for each.
        for (const char c : bytes)
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
    }
    return html;
}

Html Html::Number(uint64_t aValue)
{
    Html html;
    html.m_text = std::to_string(aValue);
    return html;
}

// Copies without escaping, so bytes read from a file must come in through Escape or EscapeName
// instead.
Html Html::Trusted(std::string_view aMarkup)
{
    Html html;
    html.m_text = aMarkup;
    return html;
}

PageTemplate::PageTemplate(std::string_view aMarkup)
{
    // Text before the first marker belongs to no fragment and is dropped.
    size_t start = aMarkup.find(kFragmentOpen);
    while (start != std::string_view::npos)
    {
        const size_t nameStart = start + kFragmentOpen.size();
        const size_t nameEnd = aMarkup.find(kFragmentClose, nameStart);
        if (nameEnd == std::string_view::npos)
            break;
        const size_t bodyStart = nameEnd + kFragmentClose.size();
        const size_t next = aMarkup.find(kFragmentOpen, bodyStart);
        // A body runs to the next marker or the end of the markup, its last line feed included.
        // "<!--@a-->\nHi {{x}}!\n" gives fragment a with the pieces "Hi ", slot x and "!\n".
        const std::string_view body =
            aMarkup.substr(bodyStart, next == std::string_view::npos ? std::string_view::npos : next - bodyStart);

        Fragment fragment{aMarkup.substr(nameStart, nameEnd - nameStart), {}};
        for (size_t at = 0; at < body.size();)
        {
            const size_t open = body.find(kSlotOpen, at);
            // With no opening braces left, close takes npos too, so one test below covers both a
            // missing slot and one that is never closed; the rest is then plain text.
            const size_t close = open == std::string_view::npos ? open : body.find(kSlotClose, open);
            if (close == std::string_view::npos)
            {
                fragment.m_pieces.push_back({body.substr(at), false});
                break;
            }
            // No empty text piece is stored when a slot starts the body or follows another
            // directly.
            if (open > at)
                fragment.m_pieces.push_back({body.substr(at, open - at), false});
            fragment.m_pieces.push_back({body.substr(open + kSlotOpen.size(), close - open - kSlotOpen.size()), true});
            at = close + kSlotClose.size();
        }
        m_fragments.push_back(std::move(fragment));
        start = next;
    }
}

void PageTemplate::Render(Html& aOut, std::string_view aName, std::initializer_list<Slot> aSlots) const
{
    const auto fragment = std::find_if(m_fragments.begin(), m_fragments.end(),
                                       [&](const Fragment& aFragment) { return aFragment.m_name == aName; });
    Assert(fragment != m_fragments.end(), "the page has no fragment {}", aName);
    // Keeps end() from being dereferenced where execution goes on after the assertion.
    if (fragment == m_fragments.end())
        return;
    std::string& out = aOut.m_text;
    for (const Piece& piece : fragment->m_pieces)
    {
        if (!piece.m_isSlot)
        {
            out += piece.m_text;
            continue;
        }
        const auto slot =
            std::find_if(aSlots.begin(), aSlots.end(), [&](const Slot& aSlot) { return aSlot.first == piece.m_text; });
        Assert(slot != aSlots.end(), "no value for the slot {} of the page's fragment {}", piece.m_text, aName);
        // The value goes in as it is and is not searched for slots, so "{{x}}" inside a value
        // stays text.
        if (slot != aSlots.end())
            out += slot->second.m_text;
    }
}

Html PageTemplate::Render(std::string_view aName, std::initializer_list<Slot> aSlots) const
{
    Html html;
    Render(html, aName, aSlots);
    return html;
}
} // namespace PluginDump
