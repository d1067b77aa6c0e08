#pragma once

// The page's markup, style and script, as the files in html/ hold them: compiled in at
// build time (html/Embed.cmake), so that the tool needs no file beside it and the page
// is edited as HTML, CSS and JavaScript. Any thread.

#include <cstddef>
#include <string_view>

namespace PluginDump
{
// html/page.html: the page and its fragments, each after a line "<!--@name-->".
std::string_view PageMarkup() noexcept;
// html/page.css.
std::string_view PageStyle() noexcept;
// html/page.js.
std::string_view PageScript() noexcept;
} // namespace PluginDump
