#!/usr/bin/env python3
"""Inputs for the configurator benchmark.

gen.py tarvex DIR LINES COMMANDS
    DIR/vornel7Q.def of about LINES lines (one-bit selections with two
    settings, then an errormessage selection), DIR/DATA.DAT with an
    extended section naming build 7Q, and DIR/CONFIG.TXT holding "/file
    DATA.DAT" and settings spread over the whole file, COMMANDS tokens in
    all (a control file holds at most 500).
gen.py nvramtool DIR ENTRIES SETTINGS
    DIR/layout.txt with ENTRIES one-bit entries sharing one enumeration,
    DIR/cmos.bin (256 bytes) and DIR/settings.txt with SETTINGS lines
    "name = value", the same fields as gen.py tarvex with ENTRIES
    selections would change.
gen.py tarvex-words DIR N
gen.py nvramtool-words DIR N
    The same work for both: N two-bit options of four words each, every
    one of them set (tarvex: a control file of "/file DATA.DAT" and N
    pairs, 2 + 2N tokens).
"""
import os
import struct
import sys

LINES_PER_SELECTION = 8
FIRST_BIT = 0x80 * 8   # fields from CMOS byte 0x80 on, as the setup options are
FIELD_BITS = 1024


def field(i):
    bit = FIRST_BIT + (i % FIELD_BITS)
    return bit // 8, 1 << (bit % 8)


def chosen(count, commands):
    """Which selections the commands name: spread from first to last."""
    if commands <= 1:
        return [count - 1]
    return [(k * (count - 1)) // (commands - 1) for k in range(commands)]


def tarvex(d, lines, commands):
    count = max(1, (lines - 3) // LINES_PER_SELECTION)
    with open(os.path.join(d, "vornel7Q.def"), "w") as f:
        for i in range(count):
            byte, mask = field(i)
            f.write(f"selection=cmosOption{i}\nattribute=on\nattribute=off\nlocation=cmos\n"
                    f"mask=0x{mask:02X}\nbyte=0x{byte:02X}\non=0x{mask:02X}\noff=0x00\n")
        f.write("selection=errormessage\nThis selection is not defined in =0x29\n"
                "Check the selection name.=0x2D\n")
    with open(os.path.join(d, "CONFIG.TXT"), "w") as f:
        f.write("/file DATA.DAT\n")
        for k, i in enumerate(chosen(count, max(1, (commands - 2) // 2))):
            f.write(f"/cmosOption{i} {'on' if k % 2 == 0 else 'off'}\n")
    data_file(d)
    return count


def nvramtool(d, entries, settings):
    with open(os.path.join(d, "layout.txt"), "w") as f:
        f.write("entries\n")
        f.write(f"0 {FIRST_BIT} r 0 reserved_memory\n")
        for i in range(entries):
            f.write(f"{FIRST_BIT + i} 1 e 1 cmosOption{i}\n")
        f.write("\nenumerations\n1 0 off\n1 1 on\n")
        # Over the first bytes only, so that it never covers an option.
        f.write("\nchecksums\nchecksum 392 415 984\n")
    with open(os.path.join(d, "cmos.bin"), "wb") as f:
        f.write(bytes(256))
    with open(os.path.join(d, "settings.txt"), "w") as f:
        for k, i in enumerate(chosen(entries, settings)):
            f.write(f"cmosOption{i} = {'on' if k % 2 == 0 else 'off'}\n")


WORDS = ("disabled", "enabled", "auto", "fast")


def word_field(i):
    bit = FIRST_BIT + 2 * i
    return bit // 8, bit % 8


def data_file(d):
    image = bytes(256)
    base = image + b"7QKT24AUS\0" + b"\x06" + b"MORVIK7Q" + bytes(32)
    eeprom = bytes(range(64))
    block2 = b"." * 13 + b"7Q" + b"." * 17
    ext = (b"LEAD1-->" + b"%04x" % len(eeprom) + eeprom + b"%08x" % 0x1234ABCD + b"<--TRL1."
           + b"LEAD2-->" + b"%04x" % len(block2) + block2 + b"%08x" % 0xFEED0042 + b"<--TRL2.")
    with open(os.path.join(d, "DATA.DAT"), "wb") as f:
        f.write(base + ext)


def tarvex_words(d, n):
    with open(os.path.join(d, "vornel7Q.def"), "w") as f:
        for i in range(n):
            byte, shift = word_field(i)
            f.write(f"selection=cmosOption{i}\n")
            f.write("".join(f"attribute={w}\n" for w in WORDS))
            f.write(f"location=cmos\nmask=0x{3 << shift:02X}\nbyte=0x{byte:02X}\n")
            f.write("".join(f"{w}=0x{k << shift:02X}\n" for k, w in enumerate(WORDS)))
        f.write("selection=errormessage\nThis selection is not defined in =0x29\n"
                "Check the selection name.=0x2D\n")
    with open(os.path.join(d, "CONFIG.TXT"), "w") as f:
        f.write("/file DATA.DAT\n")
        for i in range(n):
            f.write(f"/cmosOption{i} {WORDS[i % 4]}\n")
    data_file(d)


def nvramtool_words(d, n):
    with open(os.path.join(d, "layout.txt"), "w") as f:
        f.write("entries\n")
        f.write(f"0 {FIRST_BIT} r 0 reserved_memory\n")
        for i in range(n):
            f.write(f"{FIRST_BIT + 2 * i} 2 e 1 cmosOption{i}\n")
        f.write("\nenumerations\n" + "".join(f"1 {k} {w}\n" for k, w in enumerate(WORDS)))
        f.write("\nchecksums\nchecksum 392 415 984\n")
    with open(os.path.join(d, "cmos.bin"), "wb") as f:
        f.write(bytes(256))
    with open(os.path.join(d, "settings.txt"), "w") as f:
        for i in range(n):
            f.write(f"cmosOption{i} = {WORDS[i % 4]}\n")


def main():
    modes = {"tarvex": (tarvex, 3), "nvramtool": (nvramtool, 3),
             "tarvex-words": (tarvex_words, 2), "nvramtool-words": (nvramtool_words, 2)}
    if len(sys.argv) < 2 or sys.argv[1] not in modes or len(sys.argv) != 2 + modes[sys.argv[1]][1]:
        sys.exit(__doc__)
    fn = modes[sys.argv[1]][0]
    d = sys.argv[2]
    os.makedirs(d, exist_ok=True)
    fn(d, *(int(a) for a in sys.argv[3:]))


if __name__ == "__main__":
    main()
