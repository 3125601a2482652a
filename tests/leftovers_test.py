#!/usr/bin/env python3
"""Tests leave nothing behind in the temporary directory.

    leftovers_test.py PROGRAM...

Each test program runs whole with TMPDIR an empty directory of its own;
when it is done the directory must be empty again: every file and directory
its tests made there removed, however they are named (a parameterised
test's name holds a '/'). The directories are made under /tmp with names as
short as /tmp's own, since the tests make sockets and DOS names of the
lengths those allow under /tmp. A program that fails is reported too, but
its own test says why.
"""
import os
import shutil
import subprocess
import sys
import tempfile

programs = sys.argv[1:]
failures = []
work = tempfile.mkdtemp(prefix="kl", dir="/tmp")
try:
    # Side by side, as ctest runs them: each has its own directory.
    running = []
    for number, program in enumerate(programs):
        tmp = os.path.join(work, str(number))
        os.mkdir(tmp, 0o700)
        running.append((program, tmp, subprocess.Popen(
            [program], env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)))
    for program, tmp, child in running:
        code = child.wait()
        left = sorted(os.listdir(tmp))
        print(f"{os.path.basename(program)}: exit {code}, left {left or 'nothing'}")
        if left:
            failures.append(f"{program} left {left} in TMPDIR")
        if code != 0:
            failures.append(f"{program} ended with {code}")
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
