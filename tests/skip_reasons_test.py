#!/usr/bin/env python3
"""tools/skip-reasons on a small ctest project of its own making.

Tests skipped the two ways this tree's tests skip (a script's exit code 77
with its "skipped: " line, GoogleTest's GTEST_SKIP message) and one that
passes: skip-reasons must print each skipped test's reason and exit 0; a
skipped test that says nothing must be named, and the exit code be 1.

    skip_reasons_test.py SKIP_REASONS CMAKE CTEST WORK
"""
import os
import shutil
import subprocess
import sys

skip_reasons, cmake, ctest, work = (os.path.abspath(a) for a in sys.argv[1:5])

GTEST_SKIP_OUTPUT = (
    "[ RUN      ] Line.RealTelnet\\n/src/tests/lines_test.cpp:480: Skipped\\n"
    "tmux and telnet are needed (Debian packages tmux and telnet)\\n\\n"
    "[  SKIPPED ] Line.RealTelnet (0 ms)\\n")

PROJECT = f"""cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME script COMMAND sh -c "echo 'skipped: dpkg-deb is needed (Debian package dpkg-dev)'; exit 77")
set_tests_properties(script PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME gtest COMMAND printf "{GTEST_SKIP_OUTPUT}")
set_tests_properties(gtest PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME passes COMMAND true)
"""
SILENT = """add_test(NAME silent COMMAND sh -c "exit 77")
set_tests_properties(silent PROPERTIES SKIP_RETURN_CODE 77)
"""

failures = []


def run(project):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
        f.write(project)
    build = os.path.join(work, "build")
    subprocess.run([cmake, "-S", work, "-B", build], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([ctest, "--output-junit", "results.xml"], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    return subprocess.run([skip_reasons, os.path.join(build, "results.xml")],
                          capture_output=True, text=True)


try:
    said = run(PROJECT)
    want = ["skipped: script: dpkg-deb is needed (Debian package dpkg-dev)",
            "skipped: gtest: tmux and telnet are needed (Debian packages tmux and telnet)"]
    if said.returncode != 0 or said.stdout.splitlines() != want:
        failures.append(f"the reasons: {said.returncode} {said.stdout!r} {said.stderr!r}")
    said = run(PROJECT + SILENT)
    if said.returncode != 1 or "skipped: silent: no reason given" not in said.stdout:
        failures.append(f"a skip without a reason: {said.returncode} {said.stdout!r}")
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print("FAIL:", failure)
print("ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
