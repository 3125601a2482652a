#!/usr/bin/env python3
"""Writes kelvarin.ans, the statistics screen of the sample board.

The door sends the template line by line, each line followed by CR LF, and
then writes the figures over it at fixed cells without clearing them. So the
screen is drawn here as a grid of cells, the cells the figures go to are kept
blank on a black background, and the result is checked before it is written:

  - at most 24 lines: the door's CR LF after line 25 would scroll the top off;
  - at most 79 visible columns: on the PC a character in column 80 moves the
    cursor to the next row at once, and the CR LF after it would add a row;
  - row 1 is left empty for the title the door writes at column 1, row 1;
  - no '@' and no '|' outside the title line, since the door reads those as
    colour codes and macros.

Python 3 standard library only. Run: python3 make_template.py [OUTPUT]
"""

import sys

WIDTH = 79  # visible columns used; column 80 is never written
ROWS = 24

ESC = "\x1b"
RESET = ESC + "[0m"

# Colours as SGR sequences (the door's own pipe codes are used only in the
# title line, where they are the point).
BORDER = ESC + "[0;36m"       # cyan
BANNER_TOP = ESC + "[0;1;37m"  # white
BANNER_LOW = ESC + "[0;1;36m"  # light cyan
SUBTITLE = ESC + "[0;37m"     # light grey
LABEL = ESC + "[0;37m"
LEADER = ESC + "[0;1;30m"     # dark grey dots
HEADING = ESC + "[0;1;34m"    # light blue column headings
SHADE = ESC + "[0;34m"        # blue shading

# CP437 box drawing and blocks.
DOUBLE_H, DOUBLE_V = "\xcd", "\xba"
TOP_LEFT, TOP_RIGHT = "\xc9", "\xbb"
BOTTOM_LEFT, BOTTOM_RIGHT = "\xc8", "\xbc"
TEE_LEFT, TEE_RIGHT, SINGLE_H = "\xc7", "\xb6", "\xc4"
FULL, UPPER, LOWER = "\xdb", "\xdf", "\xdc"
LIGHT, MEDIUM, DARK = "\xb0", "\xb1", "\xb2"

# Where the door places each figure: (name, column, row, cells kept blank).
# Names get 30 cells, numbers 11; the location gets what is left before the
# right border, and the two top numbers what is left before their texts.
FIELDS = [
    ("BoardName", 20, 12, 30),
    ("SysopName", 20, 13, 30),
    ("BbsLocation", 57, 12, WIDTH - 57),  # columns 57 to 78
    ("TotalCalls", 20, 15, 11),
    ("CallsToday", 20, 16, 11),
    ("CountB", 20, 18, 11),
    ("TotalB", 36, 18, 11),
    ("CountA", 20, 19, 11),
    ("TotalA", 36, 19, 11),
    ("NumberA", 20, 21, 9),  # columns 20 to 28: an integer has at most 6
    ("TextA", 29, 21, 30),
    ("NumberB", 20, 22, 9),
    ("TextB", 29, 22, 30),
]

# A block font of this board's own, three rows high.
FONT = {
    "K": [FULL + "  " + LOWER + UPPER, FULL + UPPER + UPPER + LOWER + " ", UPPER + "   " + UPPER],
    "E": [FULL + UPPER * 4, FULL + UPPER * 3 + " ", UPPER * 5],
    "L": [FULL + "    ", FULL + "    ", UPPER * 5],
    "V": [FULL + "   " + FULL, UPPER + LOWER + " " + LOWER + UPPER, "  " + UPPER + "  "],
    "A": [LOWER + UPPER * 3 + LOWER, FULL + UPPER * 3 + FULL, UPPER + "   " + UPPER],
    "R": [FULL + UPPER * 3 + LOWER, FULL + LOWER * 3 + UPPER, UPPER + "   " + UPPER],
    "I": [UPPER * 2 + FULL + UPPER * 2, "  " + FULL + "  ", UPPER * 5],
    "N": [FULL + LOWER + "  " + FULL, FULL + " " + UPPER + LOWER + FULL, UPPER + "   " + UPPER],
}


class Screen:
    """Rows 1 to ROWS of cells (character, SGR sequence), all blank at first."""

    def __init__(self):
        self.cells = [[(" ", RESET) for _ in range(WIDTH)] for _ in range(ROWS)]

    def put(self, col, row, text, style):
        for i, ch in enumerate(text):
            assert 1 <= col + i <= WIDTH, (col, row, text)
            self.cells[row - 1][col - 1 + i] = (ch, style)

    def line(self, row):
        """The bytes of one template line: SGR only where the style changes,
        trailing blanks dropped (the screen was cleared black)."""
        cells = self.cells[row - 1]
        last = len(cells)
        while last > 0 and cells[last - 1] == (" ", RESET):
            last -= 1
        out, style = "", RESET
        for ch, s in cells[:last]:
            # Every style here keeps the black background, so a blank needs
            # no change of colour and looks the same as the figures' ground.
            if ch != " " and s != style:
                out += s
                style = s
            out += ch
        return out


def centred(text, width=WIDTH - 2):
    return 2 + (width - len(text)) // 2


def draw():
    screen = Screen()
    # Row 3 to row 24: the double frame, with a single rule under the banner.
    screen.put(1, 3, TOP_LEFT + DOUBLE_H * (WIDTH - 2) + TOP_RIGHT, BORDER)
    for row in range(4, ROWS):
        screen.put(1, row, DOUBLE_V, BORDER)
        screen.put(WIDTH, row, DOUBLE_V, BORDER)
    screen.put(1, 10, TEE_LEFT + SINGLE_H * (WIDTH - 2) + TEE_RIGHT, BORDER)
    screen.put(1, ROWS, BOTTOM_LEFT + DOUBLE_H * (WIDTH - 2) + BOTTOM_RIGHT, BORDER)

    # Rows 5 to 7: the board's banner, with shading either side.
    word = "KELVARIN"
    banner_width = len(word) * 6 - 1
    start = centred(" " * banner_width)
    for r in range(3):
        text = " ".join(FONT[ch][r] for ch in word)
        screen.put(start, 5 + r, text, BANNER_TOP if r < 2 else BANNER_LOW)
        screen.put(start - 7, 5 + r, LIGHT + MEDIUM + DARK, SHADE)
        screen.put(start + banner_width + 4, 5 + r, DARK + MEDIUM + LIGHT, SHADE)
    subtitle = "b o a r d   s t a t i s t i c s"
    screen.put(centred(subtitle), 9, subtitle, SUBTITLE)

    def label(row, text):
        screen.put(4, row, text + " ", LABEL)
        # Dots up to column 18; column 19 stays blank before the figure.
        screen.put(4 + len(text) + 1, row, "." * (19 - (4 + len(text) + 1)), LEADER)

    label(12, "Board name")
    label(13, "Sysop")
    screen.put(51, 12, "From:", LABEL)
    label(15, "Total calls")
    label(16, "Calls today")
    screen.put(20, 17, "Files", HEADING)
    screen.put(36, 17, "Kilobytes", HEADING)
    label(18, "Uploads")
    label(19, "Downloads")
    screen.put(20, 20, "Count", HEADING)
    screen.put(29, 20, "Caller", HEADING)
    label(21, "Top caller")
    label(22, "Top uploader")
    return screen


def check(screen, lines):
    assert len(lines) <= ROWS, "more than 24 lines would scroll the screen"
    for row in screen.cells:
        for ch, style in row:
            assert ";4" not in style, "a style that changes the background"
    assert lines[0] == RESET + ESC + "[2J", "row 1 must stay empty for the door's title"
    for name, col, row, cells in FIELDS:
        for c in range(col, col + cells):
            ch, style = screen.cells[row - 1][c - 1]
            assert ch == " " and style == RESET, f"{name}: cell {c},{row} is not blank"
    for number, line in enumerate(lines, 1):
        if number != 2:
            assert "|" not in line and "@" not in line, f"line {number} has a code character"
        assert "\x1a" not in line and "\r" not in line and "\n" not in line


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "kelvarin.ans"
    screen = draw()
    title = " Kelvarin Point BBS  -  board statistics "
    pad = WIDTH - len(title)
    lines = [RESET + ESC + "[2J"]  # clear the screen; row 1 stays empty
    lines.append("|15|41" + " " * (pad // 2) + title + " " * (pad - pad // 2) + "|07|40")
    lines += [screen.line(row) for row in range(3, ROWS + 1)]
    lines[-1] += RESET
    check(screen, lines)
    with open(output, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("latin-1"))


if __name__ == "__main__":
    main()
