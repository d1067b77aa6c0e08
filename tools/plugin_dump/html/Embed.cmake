# Writes OUTPUT, a C++ source that holds the page's markup, style and script (the files
# MARKUP, STYLE and SCRIPT) as bytes behind the functions of PageResources.h. Run with
# cmake -P at build time, again whenever one of the files changes, so that the page is
# written and edited as the HTML, CSS and JavaScript it is, never as C++ strings.
foreach(variable OUTPUT MARKUP STYLE SCRIPT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "Embed.cmake needs -D${variable}=...")
    endif()
endforeach()

function(kestrel_embed_bytes path name out)
    file(READ "${path}" hex HEX)
    # 32 bytes a line.
    string(REPEAT "[0-9a-f]" 64 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    get_filename_component(file "${path}" NAME)
    set(${out} "${${out}}// ${file}\nconstexpr unsigned char k${name}[] = {\n${hex}};\n" PARENT_SCOPE)
endfunction()

set(arrays "")
kestrel_embed_bytes("${MARKUP}" Markup arrays)
kestrel_embed_bytes("${STYLE}" Style arrays)
kestrel_embed_bytes("${SCRIPT}" Script arrays)

set(source "// Made by tools/plugin_dump/html/Embed.cmake from the files named below; edit those.
#include <plugin_dump/PageResources.h>

namespace PluginDump
{
namespace
{
${arrays}
std::string_view View(const unsigned char* aBytes, size_t aSize) noexcept
{
    return std::string_view(reinterpret_cast<const char*>(aBytes), aSize);
}
} // namespace

std::string_view PageMarkup() noexcept
{
    return View(kMarkup, sizeof(kMarkup));
}

std::string_view PageStyle() noexcept
{
    return View(kStyle, sizeof(kStyle));
}

std::string_view PageScript() noexcept
{
    return View(kScript, sizeof(kScript));
}
} // namespace PluginDump
")
# Written only when it changes, so that nothing compiles again for nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL source)
    file(WRITE "${OUTPUT}" "${source}")
endif()
