#!/usr/bin/env python3
"""The README's table of installed files against what the install rules install.

    install_table_test.py CMAKE BUILD SOURCE WORK SCREENSHOT(0|1) MANPAGES(0|1)

`cmake --install BUILD` puts the tree into a staging root under WORK, once
with the package's prefix /usr and once with another prefix, as `make
install PREFIX=...` does. Each time the staged tree must be the table's,
both ways: every path the table lists is installed (a path ending in "/" as
a directory with files in it), and every installed file is a listed path or
lies under a listed directory. The table is the one under the heading row
"| Installed file | What it is |", one path a row, written with the prefix
/usr.

The documents say the same: every installed path that the README, the
guides, the sample board's README, the manual pages or the host wiring
under examples/ name (under /usr/bin, /usr/share/doc/kelvarin and
/usr/share/man) must be one the install rules install.

A tree without the screenshot tool or the manual pages cannot hold the
whole table, which lists them: their rows are left out, the rest is
checked all the same, and the test then ends as skipped (exit code 77),
saying what was not checked. WORK is removed at the end, whatever the
outcome.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
HEADER = "| Installed file | What it is |"
PACKAGE_PREFIX = "/usr"
ROW = re.compile(r"^\| `(/[^`]+)` \|")


def table_paths(readme):
    """The paths of the table, in order; a malformed row is an error."""
    paths = []
    in_table = False
    with open(readme, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.rstrip("\n")
            if line == HEADER:
                in_table = True
                continue
            if not in_table:
                continue
            if not line.startswith("|"):
                break
            if line.startswith("|---"):
                continue
            match = ROW.match(line)
            if not match:
                raise SystemExit(f"{readme}:{number}: a row of the installed files must start "
                                 f"with one path in backquotes: {line}")
            path = match.group(1)
            if not path.startswith(PACKAGE_PREFIX + "/"):
                raise SystemExit(f"{readme}:{number}: {path} is not under {PACKAGE_PREFIX}")
            paths.append(path[len(PACKAGE_PREFIX):])
    if not paths:
        raise SystemExit(f"{readme}: no table under the row {HEADER}")
    return paths


# The installed paths a document may name: the programs, the manual pages,
# the package's documentation directory and what is under it.
MENTION = re.compile(r"/usr/(?:bin/kelvarin[\w-]*|share/man/man1/[\w.-]+|share/doc/kelvarin"
                     r"(?:/[^\s`*)\"',;:]*)?)")
DOCUMENTS = ["README.md", "docs/*.md", "examples/README.md", "man/*.scd", "examples/*",
             "examples/systemd/*"]


def mentions(source):
    """(document, path) for every installed path the documents name, the
    path without the prefix /usr."""
    found = []
    for pattern in DOCUMENTS:
        for path in sorted(glob.glob(os.path.join(source, pattern))):
            if not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for match in MENTION.finditer(text.read()):
                    # Markup around a path: scdoc's _underline_, a full stop.
                    named = match.group(0).rstrip("._")
                    found.append((os.path.relpath(path, source), named[len(PACKAGE_PREFIX):]))
    return found


def unnamed(found, installed, leaves):
    """The mentions of a path that is not installed (a directory counts when
    a file is under it)."""
    problems = []
    for document, path in found:
        if any(leaf(path) for leaf in leaves):
            continue
        folder = path.rstrip("/") + "/"
        if path not in installed and not any(f.startswith(folder) for f in installed):
            problems.append(f"{document} names {PACKAGE_PREFIX}{path}, which is not installed")
    return problems


def installed_files(root):
    """Every file and link under root, as /relative/path."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add("/" + os.path.relpath(os.path.join(folder, name), root))
    return found


def compare(listed, required, root, prefix):
    """The differences between the table and the tree under root, as messages:
    a required path not installed, an installed file no listed path covers."""
    installed = installed_files(root)
    problems = []
    for path in required:
        if path.endswith("/"):
            if not any(f.startswith(path) for f in installed):
                problems.append(f"listed but not installed: {prefix}{path} (no file under it)")
        elif path not in installed:
            problems.append(f"listed but not installed: {prefix}{path}")
    for f in sorted(installed):
        if not any(f == p or (p.endswith("/") and f.startswith(p)) for p in listed):
            problems.append(f"installed but not in the table: {prefix}{f}")
    return problems


def main():
    cmake, build, source, work, screenshot, manpages = sys.argv[1:7]
    listed = table_paths(os.path.join(source, "README.md"))
    # What this tree could not build, and the rows that are therefore not
    # looked for.
    missing = []
    if screenshot != "1":
        missing.append(("kelvarin-screenshot (libansilove-dev is needed)",
                        lambda p: "kelvarin-screenshot" in p))
    if manpages != "1":
        missing.append(("the manual pages (scdoc is needed)",
                        lambda p: p.startswith("/share/man/")))
    left_out = [p for p in listed if any(leaves(p) for _, leaves in missing)]
    required = [p for p in listed if p not in left_out]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, mode=0o700)
    try:
        problems = []
        for prefix in (PACKAGE_PREFIX, "/opt/kelvarin"):
            stage = os.path.join(work, "stage" + prefix.replace("/", "-"))
            env = dict(os.environ, DESTDIR=stage)
            subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            root = stage + prefix
            problems += compare(listed, required, root, prefix)
            if prefix == PACKAGE_PREFIX:
                problems += unnamed(mentions(source), installed_files(root),
                                    [leaves for _, leaves in missing])
            # What the package calls its changelog must be what Debian reads.
            changelog = os.path.join(root, "share/doc/kelvarin/changelog.Debian.gz")
            if os.path.exists(changelog):
                subprocess.run(["gzip", "-t", changelog], check=True)
        for line in problems:
            print(line)
        if problems:
            print("README.md's table of installed files and packaging/install.cmake disagree")
            return 1
        print(f"ok: the {len(required)} rows of the table are what cmake --install installs")
        if missing:
            print("skipped: this tree has not built " + " nor ".join(m for m, _ in missing) +
                  "; not checked: " + ", ".join(PACKAGE_PREFIX + p for p in left_out))
            return SKIP
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
