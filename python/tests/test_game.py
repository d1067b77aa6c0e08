"""kestrel.load_game on a game installed as Steam and Proton lay it out: the game's own
load order, built from the official masters, Skyrim.ccc and the active lines of the
plugins file in the game's Proton prefix, and every record where a reader written apart
from the library (plugin_reader.py) puts it, given that order."""

import errno
import logging
import shutil

import kestrel
import pytest

from plugin_reader import LoadOrder
from support import corpus

PREFIX_PLUGINS = "compatdata/489830/pfx/drive_c/users/steamuser/AppData/Local/Skyrim Special Edition/Plugins.txt"

# Data folder name -> the corpus file copied under it.
FILES = {
    "Skyrim.esm": "Blank.esm",
    "Update.esm": "Blank - Different.esm",
    # No Dawnguard.esm: an official master missing.
    "HearthFires.esm": "Blank.esp",
    "Dragonborn.esm": "Blank - Different.esp",
    "ccBGSSSE001-Fish.esm": "Blank.esm",
    "ccQDRSSE001-SurvivalMode.esl": "Blank.esl",
    "Blank.esm": "Blank.esm",
    "Blank - Master Dependent.esm": "Blank - Master Dependent.esm",
    "Blank - Different.esm": "Blank - Different.esm",
    "Blank.esp": "Blank.esp",
    "Blank - Different.esp": "Blank - Different.esp",
    "Blank - Master Dependent.esp": "Blank - Master Dependent.esp",
    "Blank - Plugin Dependent.esp": "Blank - Plugin Dependent.esp",
    "Blank - Different Master Dependent.esp": "Blank - Different Master Dependent.esp",
    # A plugin with the master flag, naming Blank - Different.esm.
    "Flagged.esp": "Blank - Different Master Dependent.esm",
    "Bl\u00e4nk.esp": "Blank - Different.esp",
}

CREATION_CLUB = b"ccBGSSSE001-Fish.esm\r\nccBGSSSE025-AdvDSGS.esm\r\nccQDRSSE001-SurvivalMode.esl\r\n"

PLUGINS = (
    b"# This file is used by Skyrim to keep track of your downloaded content.\r\n"
    b"# Please do not modify this file.\r\n"
    b"*Blank - Master Dependent.esp\r\n"  # its master Blank.esm is listed later
    b"*Blank.esp\r\n"
    b"Blank - Different.esp\r\n"  # installed, not active
    b"*Flagged.esp\r\n"  # a master by its flag, naming a master listed later
    b"*Missing.esp\r\n"  # not in the data folder
    b"*Blank.esm\r\n"  # a master after plugins
    b"*Update.esm\r\n"  # an official master listed again
    b"*blank.ESP\r\n"  # a repeat
    b"*Bl\xe4nk.esp\r\n"  # Windows-1252
    b"*Blank - Plugin Dependent.esp\r\n"
    b"*Blank - Master Dependent.esm\r\n"
    b"*ccBGSSSE001-Fish.esm\r\n"  # a Creation Club file listed again
    b"*Blank - Different.esm\r\n"
    b"*Blank - Different Master Dependent.esp\r\n"
)

# The game's order, written out by hand from the rules: the official masters present, the
# Creation Club files present, then the active plugins, masters first, the master that
# Flagged.esp names moved up before it.
EXPECTED = [
    "Skyrim.esm",
    "Update.esm",
    "HearthFires.esm",
    "Dragonborn.esm",
    "ccBGSSSE001-Fish.esm",
    "ccQDRSSE001-SurvivalMode.esl",
    "Blank - Different.esm",
    "Flagged.esp",
    "Blank.esm",
    "Blank - Master Dependent.esm",
    "Blank - Master Dependent.esp",
    "Blank.esp",
    "Bl\u00e4nk.esp",
    "Blank - Plugin Dependent.esp",
    "Blank - Different Master Dependent.esp",
]


def names(loaded):
    return [entry.file for entry in loaded.entries]


def steam_library(root):
    """A Steam library holding the game, and the game's plugins file in its Proton prefix."""
    library = root / "steamapps"
    game = library / "common" / "Skyrim Special Edition"
    (game / "Data").mkdir(parents=True)
    for name, source in FILES.items():
        shutil.copy(corpus() / source, game / "Data" / name)
    (game / "Skyrim.ccc").write_bytes(CREATION_CLUB)
    plugins = library / PREFIX_PLUGINS
    plugins.parent.mkdir(parents=True)
    plugins.write_bytes(PLUGINS)
    return game, plugins


def test_the_game_order_and_every_record_are_where_an_independent_reader_puts_them(tmp_path, caplog):
    game, plugins = steam_library(tmp_path)
    with caplog.at_level(logging.WARNING, logger="kestrel"):
        loaded = kestrel.load_game(game)

    assert loaded.data_dir == game / "Data"
    assert names(loaded) == EXPECTED
    order = LoadOrder([(name, game / "Data" / name) for name in EXPECTED])
    assert [(name, entry.light, entry.index) for name, entry in zip(names(loaded), loaded.entries)] == [
        (entry.name, entry.is_light, entry.index) for entry in order.entries
    ]
    winners = order.winners()
    assert len(loaded.records) == len(winners)
    for form_id, (entry, record) in winners.items():
        header = loaded.records[form_id]
        assert (header.type, header.data_size, header.flags, header.version_control) == (
            record.type,
            record.data_size,
            record.flags,
            record.version_control,
        ), f"{form_id:#010x} of {entry.name}"

    assert [(record.levelname, record.getMessage()) for record in caplog.records] == [
        ("WARNING", f"Plugin Missing.esp is active in {plugins} (line 7), but it is not in the data directory; it is "
         "not loaded."),
        ("WARNING", f"{plugins} line 10: blank.ESP is listed already on line 4; this line is left out."),
    ]


def test_a_plugins_file_given_is_read_instead(tmp_path):
    game, plugins = steam_library(tmp_path)
    other = tmp_path / "Plugins.txt"
    other.write_bytes(b"*Blank.esp\n")
    loaded = kestrel.load_game(game, other)
    assert names(loaded) == EXPECTED[:6] + ["Blank.esp"]
    assert names(kestrel.load_game(str(game), plugins=str(plugins))) == EXPECTED


def test_no_plugins_file_is_file_not_found_naming_where_it_was_looked_for(tmp_path):
    game, plugins = steam_library(tmp_path)
    plugins.unlink()
    with pytest.raises(FileNotFoundError) as raised:
        kestrel.load_game(game)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(plugins)
    assert raised.value.strerror == f"Plugins file not found: {plugins}; Failed to load load order."

    # Outside a Steam library, where the game keeps it cannot be told.
    alone = tmp_path / "Skyrim"
    (alone / "Data").mkdir(parents=True)
    with pytest.raises(FileNotFoundError) as raised:
        kestrel.load_game(alone)
    assert raised.value.filename is None
    assert "is not in a Steam library's steamapps/common" in raised.value.strerror

    with pytest.raises(FileNotFoundError) as raised:
        kestrel.load_game(tmp_path / "missing", plugins)
    assert raised.value.strerror == "Data directory not found."
