#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/):
# a few tiny pictures (PNG, JPEG, BMP, PPM; odd sizes, grey, alpha, 16-bit,
# truncated) behind the harnesses' selector bytes, and box texts and
# recognised-text cases. Run from anywhere; needs ImageMagick and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$here/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 12x9 gradient:red-blue -depth 8 "$work/grad.png"
convert -size 1x1 xc:white -depth 8 "$work/one.png"
convert -size 3x17 plasma:fractal -seed 7 -depth 8 "$work/tall.png" 2>/dev/null || convert -size 3x17 gradient: "$work/tall.png"
convert -size 10x8 gradient: -colorspace Gray -depth 8 "$work/grey.png"
convert -size 9x7 gradient:green-none -depth 8 "PNG32:$work/alpha.png"
convert -size 8x8 gradient: -depth 16 "PNG48:$work/deep.png"
convert -size 16x12 pattern:checkerboard -quality 60 "$work/check.jpg"
convert -size 7x5 gradient:yellow-black "$work/small.bmp"
convert -size 6x4 gradient: -compress none "$work/small.ppm"
head -c 40 "$work/grad.png" > "$work/cut.png"
head -c 100 "$work/check.jpg" > "$work/cut.jpg"

python3 - "$corpus" "$work" <<'PY'
import os, struct, sys
corpus, work = sys.argv[1], sys.argv[2]

def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)

def pic(name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()

# box_text: 32-bit big-endian image height, then the text.
boxes = {
    "two_chars": (100, b"H 10 20 18 35\na 20 20 27 30\n"),
    "tilde_and_utf8": (40, "~ 1 2 3 4\n\u00e9 5 6 7 8\n".encode()),
    "cut_last_entry": (100, b"H 10 20 18 35\na 20 20 27\n"),
    "six_fields": (50, b"W 1 2 9 12 0\no 10 2 16 9 0\n"),
    "not_a_number": (30, b"x 1 2 three 4\n"),
    "empty": (0, b""),
}
for name, (height, text) in boxes.items():
    put("box_text", name, struct.pack(">i", height) + text)

# ocr_matcher: target length, target, then per character its byte and the
# box x0 y0 x1 y1 as 32-bit big-endian integers.
def chars(text, top=10):
    out = b""
    for i, c in enumerate(text.encode()):
        out += bytes([c]) + struct.pack(">iiii", i * 8, top + (i % 3), i * 8 + 7, top + 12)
    return out
cases = {
    "file_edit_view": ("edit", "FileEditView"),
    "misrecognised": ("Sawe", "xSavex"),
    "hello_world": ("hello", "helloworld"),
    "abab": ("abab", "abab"),
    "one_char_target": ("a", "banana"),
    "empty_target": ("", "text"),
}
for name, (target, text) in cases.items():
    put("ocr_matcher", name, bytes([len(target)]) + target.encode() + chars(text))

# screendiff: selector (file type), variant bits, then the file.
# match_by_template: selector, n, threshold index, flags, region, then the file.
ext = {"png": 0, "jpg": 1, "bmp": 2, "ppm": 3}
pictures = ["grad.png", "one.png", "tall.png", "grey.png", "alpha.png", "deep.png",
            "check.jpg", "small.bmp", "small.ppm", "cut.png", "cut.jpg"]
for i, p in enumerate(pictures):
    base, kind = p.rsplit(".", 1)
    sel = ext[kind]
    put("screendiff", base + "_" + kind, bytes([sel, i % 4, 1, 1, 4, 3]) + pic(p))
    put("match_by_template", base + "_" + kind,
        bytes([sel, (3 - (i % 5)) & 0xff, i % 8, (i * 37) & 0xff, (i * 53) & 0xff, 0, 0, 5, 4]) + pic(p))

# PNGs of the shapes the library's own PNG reader takes: every colour type
# at bit depth 8, rows of every filter type, image data in several chunks,
# ancillary chunks. For png_reader (selector 1: the harness sets the CRCs
# right, so that mutated chunks still reach the reader) and, behind their
# selectors, for the loader's targets.
import random, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c

def png(width, height, colour, filters, seed, extra=b"", split=0):
    rnd = random.Random(seed)
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    n = width * bpp
    entries = 7 if colour == 3 else 256
    rows = [[rnd.randrange(entries) if (x + y) % 3 else (x // bpp * 40) % entries for x in range(n)]
            for y in range(height)]
    raw = b""
    for y, row in enumerate(rows):
        up = rows[y - 1] if y else [0] * n
        kind = filters[y % len(filters)]
        out = [kind]
        for i in range(n):
            a = row[i - bpp] if i >= bpp else 0
            c = up[i - bpp] if i >= bpp else 0
            pred = [0, a, up[i], (a + up[i]) // 2, paeth(a, up[i], c)][kind]
            out.append((row[i] - pred) & 0xff)
        raw += bytes(out)
    data = zlib.compress(raw, 9)
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    if colour == 3:
        body += chunk(b"PLTE", bytes(rnd.randrange(256) for _ in range(3 * entries)))
    body += extra
    parts = [data[:split], data[split:]] if split else [data]
    return b"\x89PNG\r\n\x1a\n" + body + b"".join(chunk(b"IDAT", p) for p in parts) + chunk(b"IEND", b"")

shapes = {
    "rgb_paeth_up": png(17, 6, 2, [4, 2], 1),
    "rgb_every_filter": png(9, 5, 2, [0, 1, 2, 3, 4], 2, split=11),
    "rgba_sub_average": png(7, 4, 6, [1, 3], 3, chunk(b"gAMA", struct.pack(">I", 45455))),
    "grey_paeth": png(13, 3, 0, [4, 0], 4, chunk(b"tRNS", b"\0\x05")),
    "grey_alpha_up": png(5, 7, 4, [2, 4, 1], 5),
    "palette_every_filter": png(11, 5, 3, [0, 1, 2, 3, 4], 6, chunk(b"tRNS", b"\0\x80")),
    "one_pixel_rgb": png(1, 1, 2, [4], 7),
    "one_row_rgba": png(33, 1, 6, [1], 8, chunk(b"tEXt", b"Comment\0seed"), split=3),
}
for name, data in shapes.items():
    put("png_reader", name, bytes([1]) + data)
    put("png_reader", name + "_as_is", bytes([0]) + data)
for name in ("rgb_paeth_up", "rgba_sub_average", "palette_every_filter", "grey_alpha_up"):
    put("screendiff", "reader_" + name, bytes([0, 0, 1, 1, 4, 3]) + shapes[name])
    put("match_by_template", "reader_" + name, bytes([0, 2, 0, 0, 0, 1, 1, 3, 2]) + shapes[name])
PY
ls -l "$corpus"/*
