#pragma once

// One entry of a load order, with the kind and index its file takes.

#include <es_loader/FormId.h>

#include <Kestrel/Containers.h>

#include <cstdint>

struct PluginData
{
    // The name as its list gives it, in UTF-8: a line of "loadorder.txt" without its line
    // end and the blanks before it, or a name of the game's order.
    Kestrel::String m_filename;
    // m_isLight selects the member that holds the load-order index. Before the entry's
    // file is looked at, only the name's kind is known.
    union
    {
        uint8_t m_standardId;
        uint16_t m_lightId = 0;
    };
    bool m_isLight = false;

    // The load-order index, of whichever kind the entry is.
    uint16_t GetIndex() const noexcept { return m_isLight ? m_lightId : m_standardId; }
    // The load-order prefix of the file's own records.
    uint32_t GetFormIdPrefix() const noexcept { return LoadOrderPrefix(m_isLight, GetIndex()); }
};
