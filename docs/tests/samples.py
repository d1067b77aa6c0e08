"""Runs the code samples of the project's Markdown files, as a new user would follow them.

    python3 samples.py SOURCE_DIR WORK_DIR PREFIX [FILE.md ...]

Copies the sources (the files git tracks or would track, as they are in the work tree)
into WORK_DIR/kestrel, a fresh clone, and goes through README.md, then docs/*.md, then
the other Markdown files (or the files named), running each fenced sample in turn in
that clone, from its root. PREFIX is an installed Kestrel that the C++ samples are
built against. docs/build.md ("Samples in the docs") tells how to write a sample:

- ```sh: run with bash, stopping at the first command that fails;
- ```python: run with python3;
- ```cmake: the CMakeLists.txt of the C++ samples after it in the same file;
- ```cpp: a program, built with the last cmake sample (or one that links every
  Kestrel library) against PREFIX, and run; without a main() its #include lines
  stay on top and the rest becomes main's body;
- ```output: what the sample before it prints, exactly;
- "```LANGUAGE not run: REASON": shown, not run; a shell sample's presets and scripts
  must still exist;
- any other language (text, json, ini, console, ...): shown, not run.

A fenced block without a language, and an indented code block, are errors: each
sample says what it is.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

RUN = {"sh", "python", "cmake", "cpp"}
TIMEOUT = 900
FENCE = re.compile(r"^(\s*)(```+|~~~+)(.*)$")
LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")


class Sample:
    def __init__(self, path, line, language, note, text):
        self.path, self.line, self.language, self.note, self.text = path, line, language, note, text
        self.output = None  # the ```output block after it, if any

    def where(self):
        return f"{self.path}:{self.line}"


def parse(path, relative):
    """The fenced blocks of a Markdown file, and the errors in how they are marked."""
    samples, errors = [], []
    lines = path.read_text(encoding="utf-8").splitlines()
    index, previous = 0, ""
    while index < len(lines):
        line = lines[index]
        fence = FENCE.match(line)
        if fence:
            indent, marker, info = fence.groups()
            start = index + 1
            body = []
            index += 1
            while index < len(lines) and not lines[index].strip().startswith(marker):
                body.append(lines[index][len(indent):] if lines[index].startswith(indent) else lines[index])
                index += 1
            language, _, note = info.strip().partition(" ")
            if not language:
                errors.append(f"{relative}:{start}: a fenced block without a language (```sh, ```text, ...)")
            elif language == "output":
                if samples and samples[-1].output is None and samples[-1].line < start:
                    samples[-1].output = "\n".join(body)
                else:
                    errors.append(f"{relative}:{start}: an output block that follows no sample")
            else:
                note = note.strip()
                if note and not note.startswith("not run:"):
                    errors.append(f"{relative}:{start}: '{note}' after the language: only 'not run: REASON'")
                samples.append(Sample(relative, start, language, note, "\n".join(body) + "\n"))
            previous = "```"
            index += 1
            continue
        if line.startswith("    ") and line.strip() and previous.strip() == "" and not in_list(lines, index):
            errors.append(f"{relative}:{index + 1}: an indented code block: fence it with its language")
        previous = line
        index += 1
    return samples, errors


def in_list(lines, index):
    """Whether the indented line at index continues a list item rather than starting code."""
    back = index - 1
    while back >= 0 and not lines[back].strip():
        back -= 1
    while back >= 0 and lines[back].strip():
        if LIST_ITEM.match(lines[back]):
            return True
        if not lines[back].startswith("  "):
            return False
        back -= 1
    return False


def tracked_files(source):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=source, check=True, capture_output=True).stdout
    return [name for name in listed.decode().split("\0") if name and (source / name).is_file()]


def make_clone(source, clone):
    if clone.exists():
        shutil.rmtree(clone)
    for name in tracked_files(source):
        target = clone / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / name, target)


def markdown_files(source, names):
    if names:
        return [Path(name) for name in names]
    every = sorted(Path(name) for name in tracked_files(source) if name.endswith(".md"))
    first = [Path("README.md")] + [name for name in every if name.parent == Path("docs")]
    return first + [name for name in every if name not in first]


def presets(clone):
    document = json.loads((clone / "CMakePresets.json").read_text(encoding="utf-8"))
    return {kind: {preset["name"] for preset in document.get(kind + "Presets", [])}
            for kind in ("configure", "build", "test")}


def check_not_run(sample, clone, known):
    """What a shell sample that is not run must still get right: its presets and scripts."""
    problems = []
    for command, name in re.findall(r"\b(cmake --build|cmake|ctest)\b[^\n&|;]*?--preset[ =](\S+)", sample.text):
        kind = {"cmake": "configure", "cmake --build": "build", "ctest": "test"}[command]
        if name not in known[kind]:
            problems.append(f"no {kind} preset '{name}' in CMakePresets.json")
    for script in re.findall(r"\bscripts/[\w.-]+\.sh\b", sample.text):
        if not (clone / script).is_file():
            problems.append(f"no {script}")
    return problems


def wrap_cpp(text):
    if re.search(r"\bint\s+main\s*\(", text):
        return text
    includes = [line for line in text.splitlines() if line.startswith("#include")]
    body = [line for line in text.splitlines() if not line.startswith("#include")]
    return "\n".join(includes + ["", "int main()", "{"] + ["    " + line for line in body] + ["}", ""])


DEFAULT_CMAKE = """cmake_minimum_required(VERSION 3.25)
project(sample CXX)
find_package(Kestrel CONFIG REQUIRED)
add_executable(sample main.cpp)
target_link_libraries(sample PRIVATE Kestrel::es_loader Kestrel::console)
"""


def build_cpp(sample, cmake_text, work, prefix, environment):
    """Builds a C++ sample; returns the command that runs it."""
    project = work / f"cpp-{sample.path.replace('/', '_')}-{sample.line}"
    shutil.rmtree(project, ignore_errors=True)
    project.mkdir(parents=True)
    (project / "CMakeLists.txt").write_text(cmake_text, encoding="utf-8")
    (project / "main.cpp").write_text(wrap_cpp(sample.text), encoding="utf-8")
    configure = ["cmake", "-S", str(project), "-B", str(project / "build"), f"-DCMAKE_PREFIX_PATH={prefix}",
                 "-DCMAKE_BUILD_TYPE=Release"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    for command in (configure, ["cmake", "--build", str(project / "build")]):
        done = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=TIMEOUT)
        if done.returncode != 0:
            raise SampleFailed(f"building it failed:\n$ {' '.join(command)}\n{done.stdout}{done.stderr}")
    programs = [path for path in (project / "build").iterdir() if path.is_file() and os.access(path, os.X_OK)]
    if len(programs) != 1:
        raise SampleFailed(f"its build made {len(programs)} programs, not one: {programs}")
    return [str(programs[0])]


class SampleFailed(Exception):
    pass


def run(sample, command, clone, environment, stdin=None):
    done = subprocess.run(command, cwd=clone, env=environment, input=stdin, capture_output=True, text=True,
                          timeout=TIMEOUT)
    if done.returncode != 0:
        raise SampleFailed(f"exit status {done.returncode}\n--- output\n{done.stdout}--- errors\n{done.stderr}")
    if sample.output is not None and done.stdout.rstrip("\n") != sample.output.rstrip("\n"):
        raise SampleFailed(f"it printed\n{done.stdout}--- where the docs show\n{sample.output}\n")


def main():
    source, work, prefix = (Path(argument).resolve() for argument in sys.argv[1:4])
    clone = work / "kestrel"
    began = time.monotonic()
    make_clone(source, clone)
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    known = presets(clone)

    failures, errors, counts = [], [], {"run": 0, "not run": 0, "shown": 0}
    for name in markdown_files(source, sys.argv[4:]):
        samples, file_errors = parse(clone / name, str(name))
        errors += file_errors
        cmake_text = DEFAULT_CMAKE
        for sample in samples:
            if sample.language not in RUN:
                counts["shown"] += 1
                continue
            if sample.note:
                counts["not run"] += 1
                if sample.language == "sh":
                    errors += [f"{sample.where()}: {problem}" for problem in check_not_run(sample, clone, known)]
                continue
            counts["run"] += 1
            started = time.monotonic()
            try:
                if sample.language == "sh":
                    run(sample, ["bash", "-e", "-o", "pipefail", "-c", sample.text], clone, environment)
                elif sample.language == "python":
                    run(sample, ["python3", "-"], clone, environment, stdin=sample.text)
                elif sample.language == "cmake":
                    cmake_text = sample.text
                elif sample.language == "cpp":
                    run(sample, build_cpp(sample, cmake_text, work, prefix, environment), clone, environment)
                status = "ok"
            except (SampleFailed, subprocess.TimeoutExpired) as failure:
                failures.append(f"{sample.where()} ({sample.language}):\n{sample.text}--- {failure}")
                status = "FAILED"
            print(f"{status:6} {time.monotonic() - started:6.1f} s  {sample.where()} ({sample.language})", flush=True)

    for failure in failures:
        print(f"\n=== {failure}", file=sys.stderr)
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    print(f"Samples: {counts['run']} run, {counts['not run']} marked not run, {counts['shown']} shown only; "
          f"{len(failures)} failed, {len(errors)} marked wrongly; {time.monotonic() - began:.0f} s")
    return 1 if failures or errors else 0


if __name__ == "__main__":
    sys.exit(main())
