"""plugin_dump --html in a real browser: the page of the real corpus rendered by Debian's
chromium, headless, with every network connection refused (a proxy that is not there,
no name resolved). The rendered DOM holds the figures of the JSON documents for the same
files (--cleaning --json for the table, --overrides for the matrix), the browser's
network log holds no request made for the page (a page that does fetch something is
rendered the same way first, to show the log would tell), the screenshot is a picture
of the size asked, and a filter given in the address leaves only the rows about the
files it names. Exits 77 (skipped) when there is no chromium.

    page_in_browser.py PLUGIN_DUMP CORPUS_DIR"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from collections import defaultdict
from html.parser import HTMLParser
from pathlib import Path

SKIPPED = 77
WIDTH, HEIGHT = 1280, 900


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def render(browser, page, scratch, name, screenshot=None, query=""):
    """The DOM chromium makes of page (its address followed by query), and the requests
    it made on the page's behalf."""
    net_log = scratch / f"{name}.netlog.json"
    command = [
        browser,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        f"--user-data-dir={scratch / (name + '.profile')}",
        # Every connection goes to a proxy on a port where nothing listens, and no name resolves.
        "--proxy-server=http://127.0.0.1:9",
        "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        f"--log-net-log={net_log}",
        f"--window-size={WIDTH},{HEIGHT}",
    ]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to start as root.
        command.append("--no-sandbox")
    if screenshot:
        command.append(f"--screenshot={screenshot}")
    command += ["--dump-dom", page.resolve().as_uri() + query]
    result = subprocess.run(command, capture_output=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"chromium failed ({result.returncode}): {result.stderr.decode(errors='replace')[-2000:]}")
    log = json.loads(net_log.read_text())
    names = {value: key for key, value in log["constants"]["logEventTypes"].items()}
    # The page's own requests carry its site (file://) in their isolation key; the
    # browser's own (updates, clock) carry none.
    requests = [
        event["params"]["url"]
        for event in log["events"]
        if names.get(event["type"]) == "URL_REQUEST_START_JOB"
        and "file://" in event.get("params", {}).get("network_isolation_key", "")
    ]
    return result.stdout.decode("utf-8"), requests


class Dom(HTMLParser):
    """The attributes of the files' rows and the matrix's cells, and the lists' text."""

    def __init__(self):
        super().__init__()
        self.ids = set()
        self.rows = []
        self.matrix_rows = []
        self.cells = []
        self.lists = {}
        self._in_files = False
        self._list = None
        self._pre = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "table" and attrs.get("id") == "files":
            self._in_files = True
        if tag == "tr" and self._in_files and "data-file" in attrs:
            self.rows.append(attrs)
        elif "data-file" in attrs:
            self.matrix_rows.append(attrs)
        if "data-from" in attrs:
            self.cells.append(attrs)
        if tag == "section" and attrs.get("class") == "ids":
            self._list = attrs["id"]
            self.lists[self._list] = ""
        self._pre = tag == "pre" and self._list is not None

    def handle_endtag(self, tag):
        if tag == "table":
            self._in_files = False
        if tag == "pre":
            self._pre = False
        if tag == "section":
            self._list = None

    def handle_data(self, data):
        if self._pre:
            self.lists[self._list] += data


def check(condition, message):
    if not condition:
        sys.exit(f"FAILED: {message}")


def png_size(path):
    data = Path(path).read_bytes()
    check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path} is no PNG")
    return struct.unpack(">II", data[16:24]), len(data)


def main(plugin_dump, corpus):
    if not Path(corpus).is_dir():
        print(f"no corpus at {corpus}: the page is not rendered")
        return SKIPPED
    browser = chromium()
    if not browser:
        print("chromium is not installed (bash scripts/setup.sh --test installs it): the page is not rendered")
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        scratch = Path(folder)
        data = scratch / "data"
        data.mkdir()
        # Copied without the shared folder's read-only modes.
        for file in Path(corpus).iterdir():
            shutil.copyfile(file, data / file.name)

        def dump(*arguments):
            return subprocess.run([plugin_dump, "--data", data, *arguments], check=True, capture_output=True).stdout

        cleaning = json.loads(dump("--cleaning", "--json"))
        overrides = json.loads(dump("--overrides"))
        page = scratch / "page.html"
        dump("--html", page)

        # The log would show a request: a page with a style sheet and an image elsewhere.
        control = scratch / "control.html"
        control.write_text('<link rel="stylesheet" href="http://example.com/a.css"><img src="https://example.org/b.png">')
        _, fetched = render(browser, control, scratch, "control")
        check(sorted(fetched) == ["http://example.com/a.css", "https://example.org/b.png"], f"control page: {fetched}")

        shot = scratch / "page.png"
        dom_text, fetched = render(browser, page, scratch, "page", screenshot=shot)
        check(fetched == [], f"the page fetched {fetched}")
        (width, height), size = png_size(shot)
        check((width, height) == (WIDTH, HEIGHT) and size > 10000, f"screenshot {width}x{height}, {size} bytes")

        dom = Dom()
        dom.feed(dom_text)
        check({"files", "overrides-matrix", "filter"} <= dom.ids, f"elements: {sorted(dom.ids)}")

        # The table: a row per entry with the cleaning document's figures and the
        # overrides document's records and overrides.
        counts = {entry["file"]: entry for entry in overrides["files"]}
        expected_rows = [
            {
                "data-file": entry["file"],
                "data-itm": str(entry["itm"]),
                "data-udr": str(entry["udr"]),
                "data-nav": str(entry["nav"]),
                "data-crc32": entry["crc32"] or "",
                "data-records": str(counts[entry["file"]]["records"]),
                "data-overrides": str(counts[entry["file"]]["overrides"]),
            }
            for entry in cleaning["files"]
        ]
        rows = [{key: row.get(key) for key in expected_rows[0]} for row in dom.rows]
        check(rows == expected_rows, f"rows {rows} != {expected_rows}")

        # The matrix: per pair of files, the ids whose definition in the second comes
        # right after one in the first, as --overrides lists the definitions.
        pairs = defaultdict(list)
        for entry in overrides["overrides"]:
            files = [definition["file"] for definition in entry["files"]]
            for before, after in zip(files, files[1:]):
                if before != after:
                    pairs[(before, after)].append(entry["formId"])
        cells = {(cell["data-from"], cell["data-to"]): int(cell["data-count"]) for cell in dom.cells}
        check(len(cells) == len(dom.cells), "a pair drawn twice")
        check(cells == {pair: len(ids) for pair, ids in pairs.items()}, f"cells {cells} != {dict(pairs)}")
        names = [entry["file"] for entry in cleaning["files"]]
        for (before, after), ids in pairs.items():
            listed = dom.lists[f"ids-{names.index(before)}-{names.index(after)}"]
            form_ids = sorted(int(line.split()[0], 16) for line in listed.splitlines() if line.strip())
            check(form_ids == sorted(ids), f"list of {before} -> {after}: {form_ids} != {ids}")

        # The filter, given in the address: only the rows about a file whose name holds
        # the text stay, in the table and in the matrix.
        dom_text, fetched = render(browser, page, scratch, "filtered", query="?filter=plugin%20DEPENDENT")
        check(fetched == [], f"the filtered page fetched {fetched}")
        filtered = Dom()
        filtered.feed(dom_text)
        shown = [row["data-file"] for row in filtered.rows if "hidden" not in row]
        wanted = [name for name in names if "plugin dependent" in name.lower()]
        check(shown == wanted and len(wanted) == 2, f"filtered table {shown} != {wanted}")
        shown = [row["data-file"] for row in filtered.matrix_rows if "hidden" not in row]
        check(shown == wanted, f"filtered matrix {shown} != {wanted}")
    print(f"the page of {len(expected_rows)} files and {len(cells)} pairs rendered as its JSON says; nothing fetched")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
