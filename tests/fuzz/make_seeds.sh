#!/usr/bin/env bash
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
PY
ls -l "$corpus"/*
