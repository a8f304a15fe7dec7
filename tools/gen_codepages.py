#!/usr/bin/env python3
"""Writes text/codepage_data.inc: the compressed mapping table of every code page that carries data.

Each table text is a type letter followed by base64 text. With the letter "c" the base64 text
holds a framed bzip2 block:

    offset 0  4 bytes  magic 0xB394A7E1, little-endian (E1 A7 94 B3)
    offset 4  4 bytes  length of the decoded table, little-endian
    offset 8  rest     one bzip2 stream, block size 3 ("BZh3")

The decoded table is

    byte 0     "a" when bytes 0x00-0x7F stand for U+0000-U+007F (they are then not listed), else "x"
    byte 1     "u"
    3 x n      single-byte records: byte delta (1 byte), unit delta (2 bytes, little-endian)
    1          0, ending the single-byte records
    4 x m      double-byte records: code delta (2 bytes LE), unit delta (2 bytes LE); none here
    2          0, ending the double-byte records

A running byte and a running unit start at 0 and each record adds its deltas (mod 256 and mod
65536), giving one (byte, unit) pair. A byte delta of 0 would end the section, so byte 0 is never
listed: the converter maps byte 0 and U+0000 to each other by itself. When a unit is listed under
two bytes, the reader keeps the first record for the from-Unicode direction.

The mappings are those that Python's codecs carry; 708 and 870, which Python lacks, come from
the iconv command. The changes made to them are listed in ADJUSTMENTS below.

Usage:
    gen_codepages.py [--output FILE] [--expected FILE]

--output (default: text/codepage_data.inc beside this script's folder) receives the table texts.
--expected receives the final mappings in plain text, one code page per three lines, for tests:
    cp <number> <ascii-compatible 0/1>
    to <256 hex units: the unit of each byte, 0 for none>
    from <unit>:<byte> ... (every unit other than 0 that converts to a byte)
"""

import argparse
import base64
import bz2
import os
import struct
import subprocess
import sys

FRAME_MAGIC = 0xB394A7E1
BZIP2_BLOCK_SIZE = 3
LINE_WIDTH = 96

# Code page number -> where its published mapping comes from ("py:" a Python codec, "iconv:" an
# iconv character set name).
SOURCES = {
    28591: "py:latin_1",
    28592: "py:iso8859_2",
    28593: "py:iso8859_3",
    28594: "py:iso8859_4",
    28595: "py:iso8859_5",
    28596: "py:iso8859_6",
    28597: "py:iso8859_7",
    28598: "py:iso8859_8",
    28599: "py:iso8859_9",
    28603: "py:iso8859_13",
    28605: "py:iso8859_15",
    1250: "py:cp1250",
    1251: "py:cp1251",
    1252: "py:cp1252",
    1253: "py:cp1253",
    1254: "py:cp1254",
    1255: "py:cp1255",
    1256: "py:cp1256",
    1257: "py:cp1257",
    1258: "py:cp1258",
    874: "py:cp874",
    20127: "py:ascii",
    437: "py:cp437",
    720: "py:cp720",
    737: "py:cp737",
    775: "py:cp775",
    850: "py:cp850",
    852: "py:cp852",
    855: "py:cp855",
    857: "py:cp857",
    858: "py:cp858",
    860: "py:cp860",
    861: "py:cp861",
    862: "py:cp862",
    863: "py:cp863",
    864: "py:cp864",
    865: "py:cp865",
    866: "py:cp866",
    869: "py:cp869",
    708: "iconv:ASMO-708",
    37: "py:cp037",
    500: "py:cp500",
    870: "iconv:IBM870",
    875: "py:cp875",
}


def identity(first, last):
    return {b: b for b in range(first, last + 1)}


def euro_at_0x80(m):
    # The ISO 8859 pages, as the system converts them, put the euro sign on the C1 control 0x80;
    # U+0080 then has no byte.
    m[0x80] = 0x20AC


def drop_0x80(m):
    m.pop(0x80, None)


def thai_874(m):
    for r in ((0x81, 0x84), (0x86, 0x90), (0x98, 0x9F)):
        m.update(identity(*r))
    for i, b in enumerate(list(range(0xDB, 0xDF)) + list(range(0xFC, 0x100))):
        m[b] = 0xF8C1 + i


def turkish_857(m):
    m.update({0xD5: 0xF8BB, 0xE7: 0xF8BC, 0xF2: 0xF8BD})


def arabic_864(m):
    m[0x25] = 0x25
    m.update(identity(0x9B, 0x9C))
    m[0x9F] = 0x9F
    m.update({0xA6: 0xF8BE, 0xA7: 0xF8BF, 0xFF: 0xF8C0})


def greek_869(m):
    m.update(identity(0x80, 0x85))
    m.update({0x87: 0x87, 0x93: 0x93, 0x94: 0x94})


def ebcdic_875(m):
    # Python's table sends these six bytes to U+001A as well as 0x3F; only 0x3F keeps it.
    for b in (0xDC, 0xE1, 0xEC, 0xED, 0xFC, 0xFD):
        m.pop(b, None)


# Code page -> function that changes its mapping {byte: unit} in place.
ADJUSTMENTS = {
    28591: euro_at_0x80,
    28592: euro_at_0x80,
    28593: euro_at_0x80,
    28594: euro_at_0x80,
    28595: euro_at_0x80,
    28596: euro_at_0x80,
    28598: euro_at_0x80,
    28599: euro_at_0x80,
    28597: drop_0x80,
    874: thai_874,
    857: turkish_857,
    864: arabic_864,
    869: greek_869,
    875: ebcdic_875,
}

# Pairs (byte, unit) that convert from Unicode only, listed after the ordinary records.
FROM_UNICODE_ONLY = {
    20127: [(0x20, 0x00A0)],
}


def python_mapping(codec):
    m = {}
    for b in range(256):
        try:
            text = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            m[b] = ord(text)
    return m


def iconv_mapping(charset):
    m = {}
    for b in range(256):
        proc = subprocess.run(["iconv", "-f", charset, "-t", "UTF-16LE"], input=bytes([b]),
                              capture_output=True, check=False)
        if proc.returncode == 0 and len(proc.stdout) == 2:
            m[b] = struct.unpack("<H", proc.stdout)[0]
    # An iconv without this character set fails every byte; never write an empty table for it.
    if len(m) < 0x80:
        raise SystemExit("iconv does not convert %s (only %d bytes mapped)" % (charset, len(m)))
    return m


def final_mapping(cp):
    """Returns ({byte: unit} for the to-Unicode direction, [(byte, unit)] from-Unicode only)."""
    kind, name = SOURCES[cp].split(":", 1)
    m = python_mapping(name) if kind == "py" else iconv_mapping(name)
    if cp in ADJUSTMENTS:
        ADJUSTMENTS[cp](m)
    m.pop(0, None)  # byte 0 is handled by the converter, see the module comment
    return m, FROM_UNICODE_ONLY.get(cp, [])


def is_ascii_compatible(m):
    return all(m.get(b) == b for b in range(1, 0x80))


def records(m, extra):
    """The (byte, unit) pairs in the order they are stored."""
    ascii_compatible = is_ascii_compatible(m)
    return sorted((b, u) for b, u in m.items() if not (ascii_compatible and b < 0x80)) + extra


def table_bytes(m, extra):
    pairs = records(m, extra)
    out = bytearray(b"a" if is_ascii_compatible(m) else b"x")
    out += b"u"
    prev_byte, prev_unit = 0, 0
    for b, u in pairs:
        delta = (b - prev_byte) & 0xFF
        if delta == 0:
            raise ValueError("two consecutive records for byte 0x%02X" % b)
        out += struct.pack("<BH", delta, (u - prev_unit) & 0xFFFF)
        prev_byte, prev_unit = b, u
    out += b"\0"       # end of the single-byte records
    out += b"\0\0"     # no double-byte records
    return bytes(out)


def table_text(table):
    frame = struct.pack("<II", FRAME_MAGIC, len(table)) + bz2.compress(table, BZIP2_BLOCK_SIZE)
    return "c" + base64.b64encode(frame).decode("ascii")


def from_unicode(m, extra):
    """The from-Unicode map as the converter builds it: the first byte listed for a unit wins."""
    inv = {}
    if is_ascii_compatible(m):
        inv.update({u: u for u in range(1, 0x80)})
    for b, u in records(m, extra):
        inv.setdefault(u, b)
    return inv


def write_data(path, maps):
    lines = [
        "// Generated by tools/gen_codepages.py from Python's codecs and iconv; do not edit.",
        "// One {code page, table text} entry per code page that carries mapping data. The text is",
        "// \"c\" + base64 of a framed bzip2 block (magic 0xB394A7E1, table length) holding the",
        "// delta-coded table; see tools/gen_codepages.py for the layout.",
    ]
    for cp in sorted(maps):
        text = table_text(table_bytes(*maps[cp]))
        lines.append("{%d," % cp)
        chunks = [text[i:i + LINE_WIDTH] for i in range(0, len(text), LINE_WIDTH)]
        for i, chunk in enumerate(chunks):
            lines.append('  "%s"%s' % (chunk, "}," if i == len(chunks) - 1 else ""))
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_expected(path, maps):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        for cp in sorted(maps):
            m, extra = maps[cp]
            ascii_compatible = is_ascii_compatible(m)
            f.write("cp %d %d\n" % (cp, 1 if ascii_compatible else 0))
            to = [0] + [m.get(b, 0) for b in range(1, 256)]
            f.write("to " + " ".join("%04x" % u for u in to) + "\n")
            inv = from_unicode(m, extra)
            f.write("from " + " ".join("%04x:%02x" % (u, inv[u]) for u in sorted(inv)) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(here, "..", "text", "codepage_data.inc"))
    parser.add_argument("--expected")
    args = parser.parse_args()
    maps = {cp: final_mapping(cp) for cp in SOURCES}
    write_data(args.output, maps)
    if args.expected:
        write_expected(args.expected, maps)
    return 0


if __name__ == "__main__":
    sys.exit(main())
