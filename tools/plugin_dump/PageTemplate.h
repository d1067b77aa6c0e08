#pragma once

// The page's markup is made of named fragments (html/page.html: each after a line
// "<!--@name-->") with slots "{{name}}". A slot takes Html only, which is either text
// escaped from bytes read in files or markup made from fragments, so that nothing from a
// file reaches the page unescaped. Pure values; any thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PluginDump
{
class Html
{
public:
    Html() = default;
    // Bytes from a file, each as the character of the same value (as the JSON documents
    // read them): '&', '<', '>', '"' and '\'' and the control characters as character
    // references, bytes from 0x80 up as UTF-8.
    static Html Escape(std::string_view aBytes);
    // A name of a file, as the file system's text (NameText.h): each character as itself
    // ('&', '<', '>', '"' and '\'' as references), the bytes of a control character and
    // each byte that is no UTF-8 as \xNN, as the text outputs show them.
    static Html EscapeName(std::string_view aName);
    static Html Number(uint64_t aValue);
    // Markup the page itself holds (a fragment, the style sheet, the script).
    static Html Trusted(std::string_view aMarkup);

    Html& operator+=(const Html& aOther)
    {
        m_text += aOther.m_text;
        return *this;
    }
    const std::string& Text() const noexcept { return m_text; }

private:
    friend class PageTemplate;

    std::string m_text;
};

class PageTemplate
{
public:
    using Slot = std::pair<std::string_view, const Html&>;

    // aMarkup: PageMarkup() or a test's own fragments.
    explicit PageTemplate(std::string_view aMarkup);

    // Appends the fragment aName to aOut with each slot filled by the value of its name in
    // aSlots; a fragment or a slot that has none is an assertion, and stays empty.
    void Render(Html& aOut, std::string_view aName, std::initializer_list<Slot> aSlots) const;
    Html Render(std::string_view aName, std::initializer_list<Slot> aSlots) const;

private:
    struct Piece
    {
        std::string_view m_text;
        // A slot's name, when the piece is one.
        bool m_isSlot = false;
    };
    struct Fragment
    {
        std::string_view m_name;
        std::vector<Piece> m_pieces;
    };

    std::vector<Fragment> m_fragments;
};
} // namespace PluginDump
