"""The Python module as installed: python3 InstalledModule.py MODULE_DIR DATA.
Imported with MODULE_DIR alone on its path, it is the one there, its stubs lie beside
it, and it loads the data folder DATA."""

import sys
from pathlib import Path

import kestrel

module_dir, data = Path(sys.argv[1]), sys.argv[2]
assert Path(kestrel.__file__).parent == module_dir, f"imported {kestrel.__file__}, not the one in {module_dir}"
assert (module_dir / "kestrel.pyi").is_file(), "no stubs beside the module"
loaded = kestrel.load(data)
assert len(loaded.npcs) > 0 and len(loaded.entries) == 7, loaded.counts
print(f"{kestrel.__file__}: {len(loaded.entries)} files, {len(loaded.npcs)} NPCs")
