#!/usr/bin/env python3
"""tools/check-includes on small repositories of its own making.

Each case is a handful of files in a fresh git repository (added, as the
check reads what git knows): the check must exit 1 and name exactly the
lines with a wrong arrow, or exit 0 and print nothing when every arrow
points down.

    check_includes_test.py CHECK_INCLUDES
"""
import os
import shutil
import subprocess
import sys
import tempfile

check = os.path.abspath(sys.argv[1])
SKIP = 77

if shutil.which("git") is None:
    print("skipped: git is needed (Debian package git)")
    sys.exit(SKIP)

# Headers every case has, so that an include names a header of the project.
HEADERS = ["platform/board/board.h", "platform/pc/machine.h", "platform/base/settings.h",
           "comm/port.h", "door/output.h", "door/door_fixture.h", "console/ansi_emulator.h"]


def include(*headers):
    return "".join(f'#include "{h}"\n' for h in headers)


# (what the case shows, files and their text, exit code, the wrong lines as FILE:LINE
# with a word each line must name)
CASES = [
    ("a layer including the board, and an arrow up from comm to door",
     {"door/startup.cpp": include("door/output.h", "platform/board/board.h"),
      "comm/uart_driver.cpp": include("platform/pc/machine.h", "comm/port.h", "door/output.h")},
     1, {"door/startup.cpp:2": "platform/board/board.h",
         "comm/uart_driver.cpp:3": "door/output.h"}),
    ("a wing of the platform including the board",
     {"platform/pc/uart.cpp": include("platform/board/board.h")},
     1, {"platform/pc/uart.cpp:1": "platform/board/board.h"}),
    ("the program itself builds the board; arrows down and across a room",
     {"app/main.cpp": include("platform/board/board.h", "door/output.h"),
      "door/startup.cpp": include("door/output.h", "comm/port.h", "console/ansi_emulator.h",
                                  "platform/pc/machine.h"),
      "comm/uart_driver.cpp": include("comm/port.h", "platform/base/settings.h")},
     0, {}),
    ("the tests' own files may use the board",
     {"door/startup_test.cpp": include("door/door_fixture.h", "platform/board/board.h"),
      "door/door_fixture.h": include("door/output.h", "platform/board/board.h"),
      "comm/uart_driver_test.cpp": include("platform/board/board.h")},
     0, {}),
    ("a fixture is the tests' own, whatever it includes",
     {"door/startup.cpp": include("door/output.h", "door/door_fixture.h")},
     1, {"door/startup.cpp:2": "door/door_fixture.h"}),
    ("what stands above every layer uses any of them",
     {"tests/program_test.cpp": include("platform/board/board.h", "door/door_fixture.h"),
      "tools/hostfile.cpp": include("platform/board/board.h"),
      "bench/serial_bench.cpp": include("platform/board/board.h", "comm/port.h"),
      "fuzz/startup_fuzz.cpp": include("platform/board/board.h")},
     0, {}),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as repo:
        env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        subprocess.run(["git", "init", "-q", repo], check=True, env=env)
        for path, text in {**{h: "#pragma once\n" for h in HEADERS}, **files}.items():
            os.makedirs(os.path.join(repo, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(repo, path), "w") as f:
                f.write(text)
        subprocess.run(["git", "-C", repo, "add", "."], check=True, env=env)
        done = subprocess.run([sys.executable, check, repo], capture_output=True, text=True,
                              env=env)
        return done.returncode, done.stdout.splitlines(), done.stderr


failures = []
for what, files, code, lines in CASES:
    got_code, got, err = run_case(files)
    problems = []
    if got_code != code:
        problems.append(f"exit {got_code}, expected {code}")
    where = {line.split(": ", 1)[0]: line for line in got}
    if set(where) != set(lines):
        problems.append(f"named {sorted(where)}, expected {sorted(lines)}")
    for place, word in lines.items():
        if place in where and word not in where[place]:
            problems.append(f"{place} does not name {word}: {where[place]}")
    if err:
        problems.append(f"stderr: {err.strip()}")
    status = "FAIL" if problems else "ok"
    print(f"{status}: {what}")
    for p in problems:
        print(f"  {p}")
    for line in got:
        print(f"  | {line}")
    if problems:
        failures.append(what)

sys.exit(1 if failures else 0)
