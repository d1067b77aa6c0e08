"""kestrel.load: its errors, its progress calls, the interpreter lock it lets go of, and
the lifetime of what it returns."""

import errno
import gc
import os
import subprocess
import sys
import threading
import time
import weakref
from pathlib import Path

import kestrel
import pytest

from support import corpus, make_data, sample_data


def test_a_missing_folder_is_file_not_found(tmp_path):
    missing = tmp_path / "missing"
    with pytest.raises(FileNotFoundError) as raised:
        kestrel.load(missing)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.strerror == "Data directory not found."
    assert raised.value.filename == str(missing)


def test_a_file_is_not_a_folder(tmp_path):
    file = tmp_path / "file"
    file.write_text("")
    with pytest.raises(NotADirectoryError) as raised:
        kestrel.load(file)
    assert raised.value.strerror == "Data directory not found."


def test_a_folder_without_a_load_order_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        kestrel.load(tmp_path)
    assert raised.value.strerror == "Failed to open loadorder.txt; Failed to load load order."
    assert raised.value.filename == str(tmp_path / "loadorder.txt")


def test_an_unreadable_load_order_is_an_os_error(tmp_path):
    # A link to itself cannot be opened, even by root.
    os.symlink("loadorder.txt", tmp_path / "loadorder.txt")
    with pytest.raises(OSError) as raised:
        kestrel.load(tmp_path)
    assert raised.value.errno == errno.ELOOP
    assert raised.value.strerror == "Failed to open loadorder.txt; Failed to load load order."


NOT_REGULAR = "it is not a regular file (a pipe, a device or a socket)"


def make_oversized(path):
    with open(path, "wb") as file:
        file.truncate(16 * 1024 * 1024 + 1)


def make_link_to_zero(path):
    os.symlink("/dev/zero", path)


def make_link_to_folder(path):
    (path.parent / "folder").mkdir()
    os.symlink(path.parent / "folder", path)


@pytest.mark.parametrize(
    "make, number, reason",
    [
        (os.mkfifo, errno.EINVAL, NOT_REGULAR),
        (make_link_to_zero, errno.EINVAL, NOT_REGULAR),
        (os.mkdir, errno.EISDIR, "it is a directory"),
        (make_link_to_folder, errno.EISDIR, "it is a directory"),
        (make_oversized, errno.EFBIG, "it is larger than 16 MiB"),
    ],
    ids=["pipe", "link to /dev/zero", "folder", "link to a folder", "over 16 MiB"],
)
def test_a_load_order_that_is_no_small_regular_file_is_refused_at_once(tmp_path, make, number, reason):
    path = tmp_path / "loadorder.txt"
    make(path)
    raised = []

    def load():
        with pytest.raises(OSError) as error:
            kestrel.load(tmp_path)
        raised.append(error.value)

    thread = threading.Thread(target=load, daemon=True)
    thread.start()
    thread.join(1)
    if thread.is_alive():
        # A writer that comes and goes ends a read blocked on the pipe.
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        thread.join()
        pytest.fail("the load order was not refused within a second")
    assert raised[0].errno == number
    assert raised[0].strerror == f"Failed to read loadorder.txt: {reason}; Failed to load load order."
    assert raised[0].filename == str(path)


@pytest.mark.parametrize(
    "arguments, keywords",
    [((5,), {}), ((), {}), (("data",), {"progress": 5}), (("data", True), {}), (("data",), {"fast": True})],
    ids=["number", "no folder", "progress not callable", "threads by position", "unknown keyword"],
)
def test_wrong_arguments_are_type_errors(arguments, keywords):
    with pytest.raises(TypeError):
        kestrel.load(*arguments, **keywords)


def test_the_folder_may_be_any_path_like():
    folder = corpus()
    expected = kestrel.load(folder).counts
    for given in (str(folder), Path(folder), os.fsencode(folder)):
        loaded = kestrel.load(given)
        assert loaded.counts == expected
        assert Path(loaded.data_dir) == folder


def test_progress_counts_files_and_bytes_on_the_calling_thread():
    folder = corpus()
    calls = []
    kestrel.load(folder, progress=lambda *arguments: calls.append((threading.get_ident(), arguments)))
    listed = [line for line in (folder / "loadorder.txt").read_text().splitlines() if line and line[0] != "#"]
    sizes = [(folder / name).stat().st_size for name in listed]
    assert {thread for thread, _ in calls} == {threading.get_ident()}
    assert [arguments for _, arguments in calls] == [
        (done, len(listed), sum(sizes[:done])) for done in range(len(listed) + 1)
    ]


def test_an_exception_in_progress_stops_the_load_and_passes_out():
    class Stop(Exception):
        pass

    calls = []

    def progress(done, listed, read):
        calls.append(done)
        if done == 2:
            raise Stop("enough")

    for threads in (True, False):
        calls.clear()
        with pytest.raises(Stop, match="enough"):
            kestrel.load(corpus(), threads=threads, progress=progress)
        assert calls == [0, 1, 2]
    assert kestrel.load(corpus()).counts["all"] > 0


def test_with_or_without_the_store_thread_the_records_are_the_same():
    data = sample_data()
    threaded = kestrel.load(data, threads=True)
    single = kestrel.load(data, threads=False)
    assert threaded.counts == single.counts
    for name in ("npcs", "worlds", "containers"):
        assert {form_id: record.to_dict() for form_id, record in getattr(threaded, name).items()} == {
            form_id: record.to_dict() for form_id, record in getattr(single, name).items()
        }


def test_another_thread_runs_while_a_load_is_in_progress():
    stop = threading.Event()
    runs = []

    def wake_up_now_and_then():
        while not stop.is_set():
            runs.append(time.monotonic())
            time.sleep(0.001)

    other = threading.Thread(target=wake_up_now_and_then)
    other.start()
    try:
        start = time.monotonic()
        kestrel.load(sample_data())
        took = time.monotonic() - start
    finally:
        stop.set()
        other.join()
    # Holding the lock, the load would let the other thread in only as it starts (for at
    # most the switch interval, 5 ms) and after it ends: never in the middle half.
    assert took > 4 * sys.getswitchinterval()
    assert [run for run in runs if start + took / 4 < run < start + took * 3 / 4]


def test_loads_on_two_threads_at_once_give_the_same_records():
    data = sample_data()
    results = [None, None]

    def load(slot):
        results[slot] = kestrel.load(data).counts

    threads = [threading.Thread(target=load, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results[0] == results[1] == kestrel.load(data).counts


def test_a_record_outlives_the_load_order_variable():
    loaded = kestrel.load(sample_data())
    collection = weakref.ref(loaded)
    form_id, npc = next(iter(loaded.npcs.items()))
    scripts = npc.script_data.scripts
    stats = npc.base_stats
    expected = npc.to_dict()
    iterator = iter(loaded.navmeshes.values())
    del loaded, npc
    gc.collect()
    assert collection() is not None
    assert stats.to_dict() == expected["baseStats"]
    assert len(scripts) == len(expected["scriptData"]["scripts"])
    assert next(iterator).form_id > 0

    del stats, scripts
    gc.collect()
    assert collection() is not None, "the iterator still holds the collection"
    del iterator
    gc.collect()
    assert collection() is None, "the collection is freed with its last reference"


def test_a_map_keeps_its_collection():
    records = kestrel.load(corpus()).records
    gc.collect()
    assert len(records) == sum(1 for _ in records.values())


LOAD_UNDER_LIMIT = """
import os, resource, sys
import kestrel
# What the interpreter holds already, and so many megabytes more.
held = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
limit = held + (int(sys.argv[2]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    loaded = kestrel.load(sys.argv[1])
    print("loaded", len(loaded.records))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux") or "asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="needs /proc, and the sanitizer its own address space")
def test_running_out_of_memory_raises_memory_error():
    # From a limit the load cannot start under to one it fits in: each run raises
    # MemoryError or loads, and none ends the interpreter.
    data = sample_data()
    outcomes = []
    for megabytes in range(8, 520, 32):
        result = subprocess.run([sys.executable, "-c", LOAD_UNDER_LIMIT, str(data), str(megabytes)],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, (megabytes, result.returncode, result.stderr[-500:])
        outcomes.append(result.stdout.split()[0])
    assert set(outcomes) <= {"loaded", "MemoryError"}
    assert "MemoryError" in outcomes and "loaded" in outcomes, outcomes


@pytest.mark.skipif(not sys.platform.startswith("linux") or "asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="needs /proc, and the sanitizer its own address space")
def test_arguments_too_large_for_the_memory_left_raise_memory_error():
    # 20 million form ids to follow: the module's copy of them cannot be had.
    code = LOAD_UNDER_LIMIT.replace("kestrel.load(sys.argv[1])", "kestrel.load(sys.argv[1], history=ids)")
    code = code.replace("import kestrel\n", "import kestrel\nids = [0x800] * 20_000_000\n")
    result = subprocess.run([sys.executable, "-c", code, str(sample_data()), "40"], capture_output=True, text=True,
                            timeout=120)
    assert (result.returncode, result.stdout) == (0, "MemoryError\n"), result.stderr[-500:]
