#!/usr/bin/env python3
"""kelvarin-screenshot against the screen it draws.

The door runs on the sample board with a template of its own (all sixteen
colours, blinking text, line-drawing and block characters, letters) and
dumps that screen three ways: the .ans the tool reads, and the characters
(.txt) and attributes (.attr) to check the picture against. Every one of the
2000 cells of the picture must hold only the colours of its attribute, with
or without --ice, and its glyph must be the one its character has in every
other cell, with the VGA's ninth column.

    screenshot_test.py TOOL DOOR HOSTFILE SOURCE_DIR WORK_DIR
"""
import os
import shutil
import stat
import subprocess
import sys

try:
    import png
except ImportError:
    print("skipped: the PNG reader is needed (Debian package python3-png)")
    sys.exit(77)

tool, door, hostfile, source, work = (os.path.abspath(a) for a in sys.argv[1:6])

COLUMNS, ROWS, WIDTH, HEIGHT = 80, 25, 9, 16
VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour number -> ANSI colour
ESC = b"\x1b["

failures = []


def fail(message):
    failures.append(message)
    if len(failures) <= 20:
        print("FAIL:", message)


def sgr(attr):
    """The template's own SGR for a PC attribute."""
    codes = ["0"]
    if attr & 0x08:
        codes.append("1")
    if attr & 0x80:
        codes.append("5")
    codes.append(str(30 + ANSI_OF_PC[attr & 7]))
    codes.append(str(40 + ANSI_OF_PC[(attr >> 4) & 7]))
    return ESC + ";".join(codes).encode() + b"m"


def template():
    lines = [b""]  # row 1 is the door's title
    line = b""
    for fg in range(16):
        line += sgr(fg) + b"Ag"
    lines.append(line)
    line = b""
    for bg in range(8):
        line += sgr(bg << 4 | 15) + b" W " + sgr(bg << 4 | 0) + b"k"
    lines.append(line)
    lines.append(sgr(0x9E) + b" BLINK " + sgr(0xC2) + b" blink " + sgr(0x07) + b" still ")
    graphics = (b"\xc4" * 6 + b"\xcd" * 6 + b"\xdb" * 4 + b"\xdf" * 4 + b"\xdc" * 4 +
                b"\xb0\xb1\xb2\xb3\xba\xc5\xce\xd9\xda\xbf\xc0")
    lines.append(sgr(0x07) + graphics + sgr(0x1B) + graphics)
    lines.append(sgr(0x0A) + b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
    return b"\r\n".join(lines) + b"\r\n"


def dump(board, name):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELVARIN_")}
    env.update(KELVARIN_SCREEN="off", KELVARIN_SCREEN_DUMP=os.path.join(board, name),
               KELVARIN_LOG=os.path.join(board, "log"))
    subprocess.run([door], cwd=board, env=env, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(board, name), "rb") as f:
        return f.read()


def cp437_of(glyph):
    """The CP437 byte of a printable glyph of the .txt dump, or None."""
    table = {bytes([b]).decode("cp437"): b for b in range(0x20, 0x7F)}
    table.update({bytes([b]).decode("cp437"): b for b in range(0x80, 0x100)})
    return table.get(glyph)


def picture(path):
    width, height, rows, info = png.Reader(filename=path).asRGB8()
    if (width, height) != (COLUMNS * WIDTH, ROWS * HEIGHT):
        fail(f"{path} is {width}x{height}, not 720x400")
        return None
    return [[tuple(row[3 * x:3 * x + 3]) for x in range(width)] for row in rows]


def check(pixels, chars, attrs, ice):
    name = "--ice" if ice else "plain"
    masks = {}
    for r in range(ROWS):
        for c in range(COLUMNS):
            attr, ch = attrs[r][c], chars[r][c]
            fg = VGA[attr & 0x0F]
            bg = VGA[attr >> 4] if ice else VGA[(attr >> 4) & 7]
            cell = [pixels[r * HEIGHT + y][c * WIDTH:(c + 1) * WIDTH] for y in range(HEIGHT)]
            colours = {p for line in cell for p in line}
            if not colours <= {fg, bg}:
                fail(f"{name}: cell ({c + 1},{r + 1}) attr {attr:02X} has colours "
                     f"{sorted(colours - {fg, bg})} besides {fg} on {bg}")
                continue
            if fg == bg or ch is None:
                continue
            mask = tuple(tuple(p == fg for p in line) for line in cell)
            if ch in (0x20, 0xFF) and any(any(line) for line in mask):
                fail(f"{name}: blank {ch:02X} at ({c + 1},{r + 1}) has ink")
            ninth = [line[8] for line in mask]
            eighth = [line[7] for line in mask]
            if 0xC0 <= ch <= 0xDF:
                if ninth != eighth:
                    fail(f"{name}: {ch:02X} at ({c + 1},{r + 1}): 9th column is not the 8th")
            elif any(ninth):
                fail(f"{name}: {ch:02X} at ({c + 1},{r + 1}): 9th column is not blank")
            if ch in masks and masks[ch] != mask:
                fail(f"{name}: {ch:02X} at ({c + 1},{r + 1}) differs from its other cells")
            masks.setdefault(ch, mask)
    # Glyphs whose shape the font defines: the full block, and the upper and
    # lower half blocks, full rows that split the cell between them (the
    # VGA's split is 7 rows over 9).
    full = tuple(tuple([True] * WIDTH) for _ in range(HEIGHT))
    for ch in (0xDB, 0xDF, 0xDC):
        if ch not in masks:
            fail(f"{name}: no cell shows {ch:02X}")
    if masks.get(0xDB) != full:
        fail(f"{name}: DB is not the full block")
    upper, lower = masks.get(0xDF), masks.get(0xDC)
    if upper and lower:
        split = sum(1 for line in upper if all(line))
        want = tuple(tuple([y < split] * WIDTH) for y in range(HEIGHT))
        if not 6 <= split <= 9 or upper != want or lower != tuple(
                tuple(not p for p in line) for line in want):
            fail(f"{name}: DF and DC are not the two halves of the cell")
    if 0xC4 in masks:
        inked = [line for line in masks[0xC4] if any(line)]
        if not inked or any(not all(line) for line in inked):
            fail(f"{name}: C4 is not a line across the whole cell")
    else:
        fail(f"{name}: no cell shows C4")
    # Every letter and digit has a shape of its own.
    alnum = [ch for ch in masks if chr(ch).isalnum() and ch < 0x80]
    if len({masks[ch] for ch in alnum}) != len(alnum) or len(alnum) < 62:
        fail(f"{name}: the letters and digits do not all have glyphs of their own")


def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True)


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, mode=0o700)
    board = os.path.join(work, "board")
    subprocess.run([os.path.join(source, "examples", "make-board"), hostfile, board], check=True)
    with open(os.path.join(board, "kelvarin.ans"), "wb") as f:
        f.write(template())
    screen = dump(board, "screen.ans")
    chars = [[cp437_of(g) for g in line] for line in dump(board, "screen.txt").decode().splitlines()]
    attrs = [[int(line[i:i + 2], 16) for i in range(0, 160, 2)]
             for line in dump(board, "screen.attr").decode().splitlines()]
    if len(chars) != ROWS or len(attrs) != ROWS or any(len(line) != COLUMNS for line in chars):
        fail("the dumps are not 80x25")
        return
    # The fixture shows what it is meant to: blink, the graphics, the board.
    flat = [a for line in attrs for a in line]
    if not any(a & 0x80 and a >> 4 != (a >> 4) & 7 for a in flat):
        fail("no blinking cell in the fixture")
    if b"Kelvarin Point BBS" not in screen:
        fail("the door's figures are not on the screen")

    ans = os.path.join(board, "screen.ans")
    for ice in (False, True):
        out = os.path.join(work, "ice.png" if ice else "plain.png")
        result = run(*(["--ice"] if ice else []), ans, out)
        if result.returncode != 0:
            fail(f"exit {result.returncode}: {result.stderr}")
            continue
        if stat.S_IMODE(os.stat(out).st_mode) & 0o077:
            fail(f"{out} is readable by others")
        pixels = picture(out)
        if pixels is not None:
            check(pixels, chars, attrs, ice)

    # A link planted at the picture's name is replaced, not written through.
    keep = os.path.join(work, "keep")
    with open(keep, "w") as f:
        f.write("keep")
    planted = os.path.join(work, "planted.png")
    os.symlink(keep, planted)
    if run(ans, planted).returncode != 0 or os.path.islink(planted) or open(keep).read() != "keep":
        fail("a link at OUT was followed")

    # What is not an 80x25 screen is refused and writes nothing.
    tall = os.path.join(work, "tall.ans")
    with open(tall, "wb") as f:
        f.write(b"x\r\n" * 30)
    result = run(tall, os.path.join(work, "tall.png"))
    if result.returncode != 1 or "80 x 25" not in result.stderr or os.path.exists(
            os.path.join(work, "tall.png")):
        fail(f"a 30-row screen: exit {result.returncode}, {result.stderr!r}")
    # A missing screen, its name with an escape sequence in it, which the
    # message shows escaped.
    result = run(os.path.join(work, "missing\x1b[2J.ans"), os.path.join(work, "missing.png"))
    if result.returncode != 1 or os.path.exists(os.path.join(work, "missing.png")):
        fail(f"a missing screen: exit {result.returncode}")
    if "\x1b" in result.stderr or "missing\\x1B[2J.ans" not in result.stderr:
        fail(f"the message does not escape the name: {result.stderr!r}")
    for args in ([ans], ["--bogus", ans, "x.png"], [ans, "a.png", "b.png"]):
        if run(*args).returncode != 2:
            fail(f"command line {args} is not refused with 2")


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("ok")
