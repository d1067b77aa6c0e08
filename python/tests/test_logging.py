"""The loader's log lines reach Python's logging under the logger "kestrel", at their
levels, in the order logged, and never hold up a load."""

import logging
import shutil
import struct
import threading
import time

import kestrel
import pytest

from support import chunk, corpus, make_data, record

DEPENDENT = "Blank - Master Dependent.esm"
MASTER_NOT_LISTED = f"Plugin {DEPENDENT}: masters not in the load order, read at index 0: Blank.esm"


class Recorder(logging.Handler):
    """Every record of the logger "kestrel", and the progress calls, in one list."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.events = []

    def emit(self, record):
        self.events.append((record.name, record.levelname, record.getMessage()))

    def progress(self, done, listed, read):
        self.events.append(("progress", done))


@pytest.fixture
def recorder():
    logger = logging.getLogger("kestrel")
    handler = Recorder()
    logger.addHandler(handler)
    level = logger.level
    logger.setLevel(logging.DEBUG)
    yield handler
    logger.setLevel(level)
    logger.removeHandler(handler)


def test_lines_come_at_their_levels_between_the_progress_calls(tmp_path, recorder):
    folder = make_data(tmp_path / "data", [DEPENDENT, "Missing.esp", "Blank.esl"], [DEPENDENT, "Blank.esl"])
    kestrel.load(folder, progress=recorder.progress)
    assert recorder.events == [
        ("progress", 0),
        ("kestrel", "WARNING", MASTER_NOT_LISTED),
        ("progress", 1),
        ("kestrel", "ERROR", "Path to plugin file not found: Missing.esp"),
        ("progress", 2),
        ("progress", 3),
    ]


def test_without_progress_the_lines_come_when_the_load_returns(tmp_path, recorder):
    folder = make_data(tmp_path / "data", ["Missing.esp", "Unknown.txt"])
    kestrel.load(folder)
    assert recorder.events == [
        ("kestrel", "ERROR", "Extension in loadorder.txt not recognized: Unknown.txt"),
        ("kestrel", "ERROR", "Path to plugin file not found: Missing.esp"),
    ]


def test_the_logger_level_filters_the_lines(tmp_path, recorder):
    folder = make_data(tmp_path / "data", [DEPENDENT, "Missing.esp"], [DEPENDENT])
    logging.getLogger("kestrel").setLevel(logging.ERROR)
    kestrel.load(folder)
    assert recorder.events == [("kestrel", "ERROR", "Path to plugin file not found: Missing.esp")]


def test_a_failed_load_logs_what_it_raises(tmp_path, recorder):
    with pytest.raises(FileNotFoundError):
        kestrel.load(tmp_path)
    assert recorder.events == [
        ("kestrel", "ERROR", "Failed to open loadorder.txt"),
        ("kestrel", "ERROR", "Failed to load load order."),
    ]


def test_the_exception_keeps_the_message_when_logging_lets_errors_through_no_more(tmp_path, recorder):
    logging.getLogger("kestrel").setLevel(logging.CRITICAL)
    with pytest.raises(FileNotFoundError, match="Data directory not found."):
        kestrel.load(tmp_path / "missing")
    assert recorder.events == []


def test_many_lines_while_other_threads_run_hold_nothing_up(tmp_path, recorder):
    # Two loads at once beside two threads that keep the interpreter busy: one of 2,000
    # missing light files (a load order holds no more than 254 others) whose lines are
    # kept until it returns, one of 50 with a progress callback, which waits for the
    # lock at every call.
    names = {
        "Kept": [f"Kept{index}.esl" for index in range(2000)],
        "Called": [f"Called{index}.esl" for index in range(50)],
    }
    folders = {load: make_data(tmp_path / load, listed) for load, listed in names.items()}
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    spinners = [threading.Thread(target=spin) for _ in range(2)]
    loads = [
        threading.Thread(target=kestrel.load, args=(folders["Kept"],)),
        threading.Thread(target=kestrel.load, args=(folders["Called"],), kwargs={"progress": lambda *_: None}),
    ]
    for thread in spinners + loads:
        thread.start()
    deadline = time.monotonic() + 120
    for thread in loads:
        thread.join(max(0, deadline - time.monotonic()))
    stop.set()
    for thread in spinners:
        thread.join()
    assert not any(thread.is_alive() for thread in loads), "a load is stuck"
    lines = [message for _, _, message in recorder.events]
    for load, listed in names.items():
        assert [line for line in lines if load in line] == [f"Path to plugin file not found: {name}" for name in listed]


def test_a_long_load_emits_its_lines_while_it_runs(tmp_path, recorder):
    # More lines than are kept at once, without a progress callback: they come while the
    # load runs. The first one removes the last file, which the load then finds gone.
    missing = [f"Missing{index}.esl" for index in range(1100)]
    folder = make_data(tmp_path / "data", missing + ["Last.esp"])
    shutil.copy(corpus() / "Blank.esp", folder / "Last.esp")

    class RemoveLast(logging.Handler):
        def emit(self, record):
            (folder / "Last.esp").unlink(missing_ok=True)

    logger = logging.getLogger("kestrel")
    remover = RemoveLast()
    logger.addHandler(remover)
    try:
        kestrel.load(folder)
    finally:
        logger.removeHandler(remover)
    lines = [message for _, _, message in recorder.events]
    assert lines == [f"Path to plugin file not found: {name}" for name in missing + ["Last.esp"]]


def test_a_file_of_many_bad_records_gives_a_few_lines_and_their_count(tmp_path, recorder):
    # 50 records whose form ids name a master the file does not have.
    header = record(b"TES4", 0, chunk(b"HEDR", struct.pack("<fII", 1.7, 0, 0x800)))
    records = b"".join(record(b"STAT", 0x05000800 + index, chunk(b"EDID", b"Rock\0")) for index in range(50))
    folder = make_data(tmp_path / "data", ["Bad.esp"])
    (folder / "Bad.esp").write_bytes(header + records)
    kestrel.load(folder)
    assert recorder.events == [("kestrel", "WARNING", "Form id prefix not found: 5")] * 5 + [
        ("kestrel", "WARNING", 'Plugin Bad.esp: and 45 more "Form id prefix not found" lines.')
    ]
