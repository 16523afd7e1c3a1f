#!/usr/bin/env python3
"""Writes the golden screen images main.screen, help.screen and error.screen
(80x25 cells, character byte then attribute byte, row by row) into the
directory of this script. Built cell by cell from the screens' layout tables,
apart from the program's own way of building them; run it again only when a
screen is meant to change."""

import os

COLS, ROWS = 80, 25


class Screen:
    def __init__(self, attr):
        self.ch = [[" "] * (COLS + 1) for _ in range(ROWS + 1)]
        self.at = [[attr] * (COLS + 1) for _ in range(ROWS + 1)]

    def rows(self, first, last, attr):
        """Blanks in one attribute over rows first..last."""
        for r in range(first, last + 1):
            for c in range(1, COLS + 1):
                self.ch[r][c], self.at[r][c] = " ", attr

    def cells(self, row, first, last, attr, text=""):
        """Columns first..last of a row in attr; text from first, blanks after."""
        for i, c in enumerate(range(first, last + 1)):
            self.ch[row][c] = text[i] if i < len(text) else " "
            self.at[row][c] = attr

    def edge(self, row, left, mid, right, attr):
        self.cells(row, 1, 1, attr, left)
        self.cells(row, 2, 79, attr, mid * 78)
        self.cells(row, 80, 80, attr, right)

    def image(self):
        out = bytearray()
        for r in range(1, ROWS + 1):
            for c in range(1, COLS + 1):
                out += self.ch[r][c].encode("cp437")
                out.append(self.at[r][c])
        assert len(out) == 4000
        return bytes(out)


def main_screen():
    s = Screen(0x0F)
    s.edge(4, "╔", "═", "╗", 0x03)
    s.cells(5, 1, 1, 0x03, "║")
    s.cells(5, 80, 80, 0x03, "║")
    s.edge(6, "╠", "═", "╣", 0x03)
    s.cells(7, 1, 1, 0x03, "║")
    s.cells(7, 2, 30, 0x0F)
    s.cells(7, 31, 39, 0x0B, "Message:")
    s.cells(7, 40, 42, 0x03)
    s.cells(7, 43, 46, 0x0B, " of")
    s.cells(7, 47, 49, 0x03)
    s.cells(7, 50, 79, 0x0F)
    s.cells(7, 80, 80, 0x03, "║")
    for r in (8, 12):
        s.edge(r, "╙", "─", "╜", 0x03)
    for r in (10, 14):
        s.edge(r, "╓", "─", "╖", 0x03)
    s.cells(11, 1, 1, 0x03, "║")
    s.cells(11, 36, 43, 0x0B, "To User:")
    s.cells(11, 80, 80, 0x03, "║")
    menu = [
        ("]", "Go to the next message", "[", "Go to the last message"),
        ("}", "Jump 10 messages forward", "{", "Jump 10 messages backwards"),
        ("E", "Edit this message", "W", "Create a new message"),
        ("D", "Delete this message", "X", "Delete all messages to this user"),
        ("S", "Search on message text/user", "Q", "Quit this program"),
    ]
    for r, (k1, t1, k2, t2) in enumerate(menu, start=15):
        last = r == 19
        s.cells(r, 1, 1, 0x03, "║")
        s.cells(r, 2, 2, 0x13)
        s.cells(r, 3, 3, 0x1A, k1)
        s.cells(r, 4, 5, 0x12, ")")
        s.cells(r, 6, 40, 0x1D, t1)
        s.cells(r, 41, 41, 0x1C if last else 0x1A, k2)
        s.cells(r, 42, 43, 0x12, ")")
        s.cells(r, 44, 79, 0x14 if last else 0x1D, t2)
        s.cells(r, 80, 80, 0x03, "║")
    s.edge(20, "╠", "═", "╣", 0x03)
    s.cells(21, 1, 1, 0x03, "║")
    s.cells(21, 80, 80, 0x03, "║")
    s.edge(22, "╚", "═", "╝", 0x03)
    return s


HELP_TEXT = [
    "",
    "  Start Tivok in the board's main directory, the one that holds CONFIG.DAT.",
    "  The short messages are taken from SMW.DAT in the data directory that",
    "  CONFIG.DAT names; every run is noted in TIVOK.LOG in this directory.",
    "",
    "  Switches may be given in any letter case:  TIVOK /debug /l",
    "",
    "  Press any key to leave.",
]


def help_screen():
    s = Screen(0x0F)
    s.edge(5, "╔", "═", "╗", 0x1F)
    s.cells(6, 1, 1, 0x1F, "║")
    s.cells(6, 2, 79, 0x1F)
    s.cells(6, 80, 80, 0x1F, "║")
    s.edge(7, "╠", "═", "╣", 0x1F)
    switches = [
        ("/DEBUG", "Turn on the debug information in the log file."),
        ("/L", "Turn OFF reporting to the log file."),
        ("/?", "Hey, you're looking at it now!"),
    ]
    for r, (name, text) in enumerate(switches, start=8):
        s.cells(r, 1, 2, 0x1F, "║")
        s.cells(r, 3, 10, 0x1D, name)
        s.cells(r, 11, 79, 0x10, text)
        s.cells(r, 80, 80, 0x1F, "║")
    s.edge(11, "╠", "═", "╣", 0x1F)
    for r, text in enumerate(HELP_TEXT, start=12):
        s.cells(r, 1, 1, 0x1F, "║")
        s.cells(r, 2, 79, 0x1B, text)
        s.cells(r, 80, 80, 0x1F, "║")
    s.edge(20, "╚", "═", "╝", 0x1F)
    return s


ERROR_WORD = """\
         ┌─────────┐ ┌──────────┐ ┌──────────┐ ┌─────────┐ ┌──────────┐
         └┐  ┌───┐ │ └┐  ┌───┐  │ └┐  ┌───┐  │ │  ┌───┐  │ └┐  ┌───┐  │
          │  │   └─┘  │  │   │  │  │  │   │  │ │  │   │  │  │  │   │  │
          │  └──┐     │  └───┘  │  │  └───┘  │ │  │   │  │  │  └───┘  │
          │  ┌──┘     │  ┌┐  ┌──┘  │  ┌┐  ┌──┘ │  │   │  │  │  ┌┐  ┌──┘
          │  │   ┌─┐  │  │└┐ └┐    │  │└┐ └┐   │  │   │  │  │  │└┐ └┐
         ┌┘  └───┘ │ ┌┘  └┐└┐ └─┐ ┌┘  └┐└┐ └─┐ │  └───┘  │ ┌┘  └┐└┐ └─┐
         └─────────┘ └────┘ └───┘ └────┘ └───┘ └─────────┘ └────┘ └───┘
""".splitlines()

ERROR_MASK = """\
.........###########.############.############.###########.############.
.........###########.############.############.###########.############.
..........####...###..####...####..####...####.####...####..####...####.
..........#######.....###########..###########.####...####..###########.
..........#######.....###########..###########.####...####..###########.
..........####...###..#########....#########...####...####..#########...
.........###########.############.############.###########.############.
.........###########.######.#####.######.#####.###########.######.#####.
""".splitlines()


def error_screen():
    s = Screen(0x0E)
    s.rows(23, 25, 0x0C)
    for i, (word, mask) in enumerate(zip(ERROR_WORD, ERROR_MASK)):
        r = 7 + i
        other = 0x0F if r <= 13 else 0x0E
        for c in range(1, COLS + 1):
            ch = word[c - 1] if c <= len(word) else " "
            inside = c <= len(mask) and mask[c - 1] == "#"
            assert inside or ch == " ", (r, c)  # no line outside the red
            s.cells(r, c, c, 0x4E if inside else other, ch)
    return s


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, screen in (("main", main_screen()), ("help", help_screen()),
                         ("error", error_screen())):
        with open(os.path.join(here, name + ".screen"), "wb") as f:
            f.write(screen.image())
