#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The vision tool run as a shell user runs it: output formats, JSON parsed
back, exit codes, bad usage and bad input, and the live screen.

Usage: cli_test.py VISION GROUP   (run from the repository root)
"""
import json
import os
import re
import subprocess
import sys
import struct
import tempfile
import zlib

VISION = os.path.abspath(sys.argv[1])
GROUP = sys.argv[2]
failures = []

SCREEN = "testdata/images/1-screen.png"
TARGET = "testdata/images/1-target-1.png"
OCR_SCREEN = "testdata/ocr/screen_1280x800.png"
LINE = re.compile(r"^-?\d+ -?\d+ \d+ \d+ -?[0-9.e+-]+ -?\d+ -?\d+$")


def run(*args, env=None, stdin=None, timeout=300):
    """Status, standard output and standard error; status None when the run
    had to be killed at the timeout."""
    try:
        p = subprocess.run([VISION, *args], capture_output=True, text=True, env=env, stdin=stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "", "(killed after %g s)" % timeout
    return p.returncode, p.stdout, p.stderr


def run_bytes(*args):
    """Arguments and output as bytes: names that are not UTF-8 go through."""
    p = subprocess.run([os.fsencode(VISION), *args], capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def lines(out):
    return [l.split() for l in out.splitlines()]


def results_of(out):
    """The result lines as (x, y, w, h, score, cx, cy), each line checked."""
    rows = []
    for l in out.splitlines():
        check(LINE.match(l) is not None, "result line format: %r" % l)
        f = l.split()
        rows.append((int(f[0]), int(f[1]), int(f[2]), int(f[3]), float(f[4]), int(f[5]), int(f[6])))
        check(rows[-1][5] == rows[-1][0] + rows[-1][2] // 2 and rows[-1][6] == rows[-1][1] + rows[-1][3] // 2,
              "centre of %r" % l)
    return rows


def document(out, command):
    """The JSON document, checked against the plain lines' rules."""
    try:
        doc = json.loads(out)
    except ValueError as e:
        check(False, "JSON of %s does not parse: %s: %r" % (command, e, out))
        return {"results": []}
    check(doc.get("command") == command, "JSON command %r" % doc.get("command"))
    for r in doc.get("results", []):
        check(set(r) == {"x", "y", "w", "h", "score", "centre"}, "JSON result keys %r" % sorted(r))
        check(r["centre"] == {"x": r["x"] + r["w"] // 2, "y": r["y"] + r["h"] // 2}, "JSON centre %r" % r)
    return doc


def same_as_lines(doc, rows, what):
    as_rows = [(r["x"], r["y"], r["w"], r["h"], r["score"], r["centre"]["x"], r["centre"]["y"]) for r in doc["results"]]
    check(as_rows == rows, "%s: JSON %r and lines %r differ" % (what, as_rows, rows))


def lies_on(row, word):
    """The found box lies on the word: it covers most of the word's ink and
    is not much larger (recognition may shorten a word or join a frame's
    stroke to a letter)."""
    x, y, w, h = row[:4]
    wx, wy, ww, wh = word
    overlap = max(0, min(x + w, wx + ww) - max(x, wx)) * max(0, min(y + h, wy + wh) - max(y, wy))
    return overlap * 10 >= ww * wh * 6 and w * h * 10 <= ww * wh * 22


def picture_size(path):
    """Width and height from a PNG header (no image library needed)."""
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is a PNG" % path)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def write_png(path, width, height, pixel):
    """An 8-bit RGB PNG of pixel(x, y) -> (r, g, b): small fixtures built by
    the tests themselves."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


def read_grey_png(path):
    """Width, height and rows of an 8-bit grey PNG (any row filter)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and colour == 0, "%s: 8-bit grey (%d, %d)" % (path, depth, colour))
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    raw, rows, prev = zlib.decompress(idat), [], bytearray(width)
    for y in range(height):
        kind, line = raw[y * (width + 1)], bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
        for x in range(width):
            a = line[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def blocks_picture(path, blocks, width=96, height=72, ground=(100, 100, 100)):
    """Grey ground with filled blocks: [((x, y, w, h), (r, g, b)), ...]."""
    def pixel(x, y):
        for (bx, by, bw, bh), colour in blocks:
            if bx <= x < bx + bw and by <= y < by + bh:
                return colour
        return ground
    return write_png(path, width, height, pixel)


def edge_picture(path, smooth):
    """White with a dark slanted half-plane below y = 20 + 0.4 x; smooth
    blends its edge pixels by their covered share (4 x 4 samples)."""
    def pixel(x, y):
        inside = sum(1 for i in range(4) for j in range(4) if y + (j + 0.5) / 4 > 20 + 0.4 * (x + (i + 0.5) / 4))
        share = inside / 16 if smooth else (1 if y + 0.5 > 20 + 0.4 * (x + 0.5) else 0)
        v = int(round(255 - share * (255 - 40)))
        return (v, v, v)
    return write_png(path, 96, 72, pixel)


# ---------------------------------------------------------------- groups

def group_help():
    rc, out, err = run("--help")
    check(rc == 0 and err == "", "vision --help: status 0, nothing on stderr")
    for name in ("find", "text", "read", "diff", "faces", "watch", "--json", "-q, --quiet", "-h, --help", "--version",
                 "Exit status"):
        check(name in out, "vision --help mentions %s" % name)
    # The project's version (the build passes it), the tool's one line.
    rc, out, err = run("--version")
    check(rc == 0 and err == "" and out == "vision %s\n" % os.environ["VISION_VERSION"],
          "vision --version: %d %r %r" % (rc, out, err))
    check(re.match(r"^\d+\.\d+\.\d+$", os.environ["VISION_VERSION"]) is not None, "version MAJOR.MINOR.PATCH")
    rc, out, _ = run("-q", "--version")
    check(rc == 0 and out == "vision %s\n" % os.environ["VISION_VERSION"], "vision -q --version")
    options = {
        "find": ["--threshold", "--count", "--all", "--region", "--multi-scale", "--output"],
        "text": ["--votes", "--count", "--all", "--region", "--canvas"],
        "read": ["--region", "--json"],
        "diff": ["--output", "--threshold", "--antialiasing", "--ignore", "--summary", "--mask"],
        "faces": ["--region", "--output"],
        "watch": ["--appear", "--vanish", "--change", "--observers", "--interval", "--frames", "--timeout", "--first"],
    }
    for command, names in options.items():
        for help_flag in ("--help", "-h"):
            rc, out, err = run(command, help_flag)
            check(rc == 0 and err == "", "vision %s %s: status 0" % (command, help_flag))
            check(out.startswith("Usage: vision %s " % command), "vision %s --help usage line" % command)
            for name in names + ["--json", "-q, --quiet", "-h, --help"]:
                check(name in out, "vision %s --help describes %s" % (command, name))
    rc, out, err = run()
    check(rc == 2 and out == "" and "Usage: vision" in err, "no command: usage on stderr, status 2")


def group_find():
    rc, out, err = run("find", "--all", TARGET, SCREEN)
    rows = results_of(out)
    check(rc == 0 and err == "", "find --all: status 0, silent stderr (%d %r)" % (rc, err))
    # The seven folders and the near copy, best first, each 48x40.
    check(len(rows) == 8, "find --all: 8 places, got %d" % len(rows))
    check(all(r[2:4] == (48, 40) for r in rows), "find: target-sized boxes")
    # Seven exact copies (score 1, in no promised order among themselves),
    # then the near copy.
    check(sorted(r[:2] for r in rows[:7]) == [(176, 99), (176, 199), (276, 99), (276, 199), (376, 99), (376, 199),
                                              (600, 480)] and all(r[4] == 1.0 for r in rows[:7]),
          "find: the exact copies first %r" % (rows,))
    check(rows[7][:2] == (710, 480) and 0.99 < rows[7][4] < 1.0, "find: the near copy last %r" % (rows[7:],))
    check([r[4] for r in rows] == sorted((r[4] for r in rows), reverse=True), "find: scores descending")

    rc, out1, _ = run("find", TARGET, SCREEN)
    check(rc == 0 and results_of(out1) == rows[:1], "find: one result by default")
    rc, out3, _ = run("find", "--count=3", TARGET, SCREEN)
    check(results_of(out3) == rows[:3], "find --count=3: the first three")

    rc, out, _ = run("find", "--json", "--all", TARGET, SCREEN)
    doc = document(out, "find")
    check(doc.get("found") is True and doc.get("target") == TARGET and doc.get("screen") == SCREEN,
          "find --json: found, target, screen")
    same_as_lines(doc, rows, "find --json")
    check(out.count("\n") == 1, "find --json: one document, one line")

    # A region around four of the folders: only those, in screen coordinates.
    rc, out, _ = run("find", "--all", "--region", "250,80,200,180", TARGET, SCREEN)
    inside = results_of(out)
    check(rc == 0 and sorted(r[:2] for r in inside) == [(276, 99), (276, 199), (376, 99), (376, 199)],
          "find --region: only the places inside, in screen coordinates: %r" % inside)

    # Not found: status 1, nothing on standard output; JSON says so.
    rc, out, err = run("find", "--threshold", "0.999", "testdata/images/1-target-3.png", SCREEN)
    check(rc == 1 and out == "", "find above every score: status 1, no output (%d %r)" % (rc, out))
    rc, out, _ = run("find", "--json", "--threshold", "0.999", "testdata/images/1-target-3.png", SCREEN)
    doc = document(out, "find")
    check(rc == 1 and doc.get("found") is False and doc.get("results") == [], "find --json not found")

    with tempfile.TemporaryDirectory() as d:
        annotated = os.path.join(d, "found.png")
        rc, out, _ = run("find", "--count", "2", "--output", annotated, TARGET, SCREEN)
        check(rc == 0 and os.path.exists(annotated), "find --output writes the picture")
        if os.path.exists(annotated):
            check(picture_size(annotated) == (1024, 768), "find --output: the screen's size")


def group_text():
    rc, out, err = run("text", "--all", "Cancel", OCR_SCREEN)
    rows = results_of(out)
    check(rc == 0 and err == "", "text --all: status 0 (%d %r)" % (rc, err))
    check(len(rows) == 2, "text: both Cancel buttons, got %r" % rows)
    if len(rows) == 2:
        by_y = sorted(rows, key=lambda r: r[1])
        check(lies_on(by_y[0], (333, 206, 41, 10)) and lies_on(by_y[1], (453, 638, 41, 10)), "text: places %r" % rows)
        check(all(r[4] >= 5 for r in rows), "text: votes reach the default (one fewer than the letters)")

    rc, out, _ = run("text", "--json", "--all", "Cancel", OCR_SCREEN)
    doc = document(out, "text")
    check(doc.get("found") is True and doc.get("word") == "Cancel", "text --json: found, word")
    same_as_lines(doc, rows, "text --json")

    # A region reaching the screen's right edge is still a region: only the
    # preferences window's Cancel, not the dialog's.
    rc, out, _ = run("text", "--all", "--region", "400,400,880,400", "Cancel", OCR_SCREEN)
    inside = results_of(out)
    check(rc == 0 and len(inside) == 1 and lies_on(inside[0], (453, 638, 41, 10)),
          "text --region to the edge: one place, screen coordinates: %r" % inside)

    rc, out, _ = run("text", "xyzzyq", OCR_SCREEN)
    check(rc == 1 and out == "", "text: absent word, status 1")
    # As many votes as a faultless reading gets: "Apply" (its doubled p adds
    # one) gets 6, one more than its letters; "Cancel" 6.
    for word, votes, places in (("Apply", "6", 1), ("Cancel", "6", 2)):
        rc, out, err = run("text", "--all", "--votes", votes, word, OCR_SCREEN)
        check(rc == 0 and len(results_of(out)) == places, "text --votes %s %s: %d %r" % (votes, word, rc, err))

    with tempfile.TemporaryDirectory() as d:
        canvas = os.path.join(d, "canvas.png")
        rc, _, _ = run("text", "--canvas", canvas, "Cancel", OCR_SCREEN)
        check(rc == 0 and os.path.exists(canvas) and picture_size(canvas) == (1280, 800), "text --canvas")

    # The word itself first: the Save button (as typed), then "save" in the
    # message (another case), and only then the vote's place inside
    # "Unsaved".
    rc, out, _ = run("text", "--all", "Save", OCR_SCREEN)
    rows = results_of(out)
    check(rc == 0 and len(rows) >= 3, "text --all Save: three places or more: %r" % rows)
    if len(rows) >= 3:
        check(lies_on(rows[0], (419, 207, 30, 9)), "text Save: the button first: %r" % rows)
        check(lies_on(rows[1], (203, 155, 30, 7)), "text Save: then the word in the message: %r" % rows)
        check(any(91 < r[0] < 152 and 96 <= r[1] <= 104 for r in rows[2:]),
              "text Save: the place inside Unsaved after them: %r" % rows)
        check(rows[0][4] == 4 and rows[1][4] == 4, "text Save: a word equal to WORD scores its letters: %r" % rows)
    # A two-letter word needs both letters: the OK button, nothing for a
    # lone "o" or "k" inside other words.
    rc, out, _ = run("text", "--all", "OK", OCR_SCREEN)
    rows = results_of(out)
    check(rc == 0 and rows and lies_on(rows[0], (538, 639, 18, 9)), "text OK: the button first: %r" % rows)
    check(all(r[4] >= 2 for r in rows), "text OK: no place on one letter: %r" % rows)
    # Several words: a run of words on one line, boxed together.
    rc, out, _ = run("text", "your changes", OCR_SCREEN)
    rows = results_of(out)
    check(rc == 0 and len(rows) == 1 and lies_on(rows[0], (238, 153, 93, 12)),
          "text \"your changes\": both words in one box: %r" % rows)


READ_LINE = re.compile(r"^-?\d+ -?\d+ \d+ \d+ [0-9.e+-]+ \S+$")


def words_of(out):
    rows = []
    for l in out.splitlines():
        check(READ_LINE.match(l) is not None, "read line format: %r" % l)
        f = l.split(" ", 5)
        rows.append((int(f[0]), int(f[1]), int(f[2]), int(f[3]), float(f[4]), f[5]))
    return rows


def group_read():
    rc, out, err = run("read", OCR_SCREEN)
    rows = words_of(out)
    check(rc == 0 and err == "", "read: status 0, nothing on stderr (%d %r)" % (rc, err))
    check(len(rows) > 80, "read: the screen's words: %d" % len(rows))
    check(all(0 <= r[4] <= 100 for r in rows), "read: confidences from 0 to 100")
    for word, place in (("Cancel", (333, 206, 41, 10)), ("Cancel", (453, 638, 41, 10)), ("OK", (538, 639, 18, 9)),
                        ("document", (128, 132, 65, 10))):
        check(any(r[5] == word and lies_on(r, place) for r in rows), "read: %s at %r" % (word, place))
    check(sum(r[5] == "Cancel" for r in rows) == 2, "read: Cancel twice")

    rc, out, _ = run("read", "--json", OCR_SCREEN)
    try:
        doc = json.loads(out)
    except ValueError as e:
        doc = {}
        check(False, "read --json does not parse: %s" % e)
    check(doc.get("command") == "read" and doc.get("screen") == OCR_SCREEN and doc.get("found") is True,
          "read --json: command, screen, found")
    words = doc.get("words", [])
    check(all(set(w) == {"text", "x", "y", "w", "h", "confidence", "line"} for w in words), "read --json: keys")
    check([(w["x"], w["y"], w["w"], w["h"], w["confidence"], w["text"]) for w in words] == rows,
          "read --json: the same words as the lines")
    lines_seen = [w["line"] for w in words]
    check(lines_seen == sorted(lines_seen) and lines_seen[:1] == [0], "read --json: lines from 0, in order")

    # A region reaching the screen's edge: its words only, in screen
    # coordinates.
    rc, out, _ = run("read", "--region", "400,400,880,400", OCR_SCREEN)
    inside = words_of(out)
    check(rc == 0 and inside and all(r[0] >= 400 and r[1] >= 400 for r in inside),
          "read --region: words inside only: %r" % inside[:5])
    check(any(r[5] == "Cancel" and lies_on(r, (453, 638, 41, 10)) for r in inside) and
          not any(r[5] == "Cancel" and r[1] < 400 for r in inside), "read --region: the preferences' Cancel only")

    # Nothing to read: status 1, no lines; in JSON an empty list.
    with tempfile.TemporaryDirectory() as d:
        blank = os.path.join(d, "blank.png")
        subprocess.run(["convert", "-size", "320x200", "xc:white", blank], check=True)
        rc, out, err = run("read", blank)
        check(rc == 1 and out == "" and err == "", "read of a blank screen: status 1, nothing (%d %r)" % (rc, err))
        rc, out, _ = run("read", "--json", blank)
        check(rc == 1 and json.loads(out) == {"command": "read", "screen": blank, "found": False, "words": []},
              "read --json of a blank screen: %r" % out)


def group_diff():
    rc, out, err = run("diff", "testdata/before.png", "testdata/after.png")
    rows = results_of(out)
    check(rc == 1 and err == "", "diff of different pictures: status 1 (%d %r)" % (rc, err))
    check(len(rows) >= 3 and all(r[4] == 0 for r in rows), "diff: regions with score 0: %r" % rows[:3])
    check(all(r[2] >= 2 and r[3] >= 2 for r in rows), "diff: boxes at least 2 pixels a side")
    check(rows == sorted(rows, key=lambda r: (r[1], r[0])), "diff: regions in reading order: %r" % rows)
    rc, out, _ = run("diff", "--json", "testdata/before.png", "testdata/after.png")
    doc = document(out, "diff")
    check(doc.get("identical") is False and doc.get("changed_pixels", 0) >= 20, "diff --json: different")
    check(abs(doc.get("changed_percent", -1) - 100.0 * doc.get("changed_pixels", 0) / (800 * 650)) < 1e-3,
          "diff --json: changed_percent %r" % doc.get("changed_percent"))
    same_as_lines(doc, rows, "diff --json")

    rc, out, err = run("diff", "testdata/before.png", "testdata/before.png")
    check(rc == 0 and out == "" and err == "", "diff of one picture with itself: status 0, no output")
    rc, out, _ = run("diff", "--json", "testdata/before.png", "testdata/before.png")
    doc = document(out, "diff")
    check(doc.get("identical") is True and doc.get("results") == [] and doc.get("changed_pixels") == 0,
          "diff --json identical")

    with tempfile.TemporaryDirectory() as d:
        marked = os.path.join(d, "marked.png")
        rc, _, _ = run("diff", "--output", marked, "testdata/before.png", "testdata/after.png")
        check(rc == 1 and os.path.exists(marked), "diff --output writes the marked picture")
        if os.path.exists(marked):
            check(picture_size(marked) == picture_size("testdata/after.png"), "diff --output: B's size")


def group_diff_options():
    with tempfile.TemporaryDirectory() as d:
        grey = blocks_picture(os.path.join(d, "grey.png"), [])

        def picture(name, blocks, **kw):
            return blocks_picture(os.path.join(d, name), blocks, **kw)

        black = (0, 0, 0)
        example = picture("example.png", [((12, 10, 5, 4), (255, 255, 255))])
        faint = picture("faint.png", [((30, 30, 6, 6), (112, 112, 112))])  # YIQ distance 72.8, sum 36
        two = picture("two.png", [((10, 10, 6, 6), black), ((60, 40, 8, 8), black)])
        four = picture("four.png", [((150, 10, 6, 6), black), ((20, 80, 6, 6), black), ((90, 10, 6, 6), black),
                                    ((20, 10, 6, 6), black)], width=200, height=120)
        grey_wide = picture("grey_wide.png", [], width=200, height=120)
        hard, smooth = edge_picture(os.path.join(d, "hard.png"), False), edge_picture(os.path.join(d, "smooth.png"), True)
        edge_and_block = os.path.join(d, "edge_and_block.png")
        write_png(edge_and_block, 96, 72,
                  lambda x, y: (0, 0, 200) if 70 <= x < 78 and 4 <= y < 12 else
                  (lambda v: (v, v, v))(int(round(255 - 215 * sum(1 for i in range(4) for j in range(4)
                                                                if y + (j + 0.5) / 4 > 20 + 0.4 * (x + (i + 0.5) / 4)) / 16))))
        cases = [
            # (what, arguments, expected status, expected result lines' rectangles or None for "some")
            ("covering box of the worked example", [grey, example], 1, [(12, 10, 5, 4)]),
            ("faint change: below the channel sum", [grey, faint], 0, []),
            ("faint change: --threshold 0.04 counts it", ["--threshold", "0.04", grey, faint], 1, [(30, 30, 6, 6)]),
            ("faint change: --threshold 0.05 does not", ["--threshold", "0.05", grey, faint], 0, []),
            ("smoothed edge counts", [hard, smooth], 1, None),
            ("--antialiasing: smoothed edge ignored", ["--antialiasing", hard, smooth], 0, []),
            ("--antialiasing: a real change stays", ["--antialiasing", hard, edge_and_block], 1, [(70, 4, 8, 8)]),
            ("two blocks", [grey, two], 1, [(10, 10, 6, 6), (60, 40, 8, 8)]),
            ("--ignore one", ["--ignore", "8,8,10,10", grey, two], 1, [(60, 40, 8, 8)]),
            ("--ignore both", ["--ignore", "8,8,10,10", "--ignore=55,35,20,20", grey, two], 0, []),
            ("--ignore reaching past the picture", ["--ignore", "50,30,100,100", grey, two], 1, [(10, 10, 6, 6)]),
            ("reading order", [grey_wide, four], 1, [(20, 10, 6, 6), (90, 10, 6, 6), (150, 10, 6, 6), (20, 80, 6, 6)]),
        ]
        for what, args, status, boxes in cases:
            rc, out, err = run("diff", *args)
            rows = results_of(out)
            check(rc == status and err == "", "diff %s: status %d, got %d %r" % (what, status, rc, err))
            if boxes is None:
                check(len(rows) >= 1, "diff %s: some region: %r" % (what, rows))
            else:
                check([r[:4] for r in rows] == boxes, "diff %s: %r, got %r" % (what, boxes, [r[:4] for r in rows]))

        # The summary line, on request only.
        rc, out, err = run("diff", "--summary", grey, two)
        check(rc == 1 and err == "100 of 6912 pixels changed (1.44676%)\n", "diff --summary: %r" % err)
        rc, out, err = run("diff", "--summary", "--ignore", "0,0,96,72", grey, two)
        check(rc == 0 and out == "" and err == "0 of 6912 pixels changed (0%)\n", "diff --summary, all ignored: %r" % err)

        # The mask: white exactly at the counted pixels.
        mask = os.path.join(d, "mask.png")
        for args, white in [([], [(10, 10, 6, 6), (60, 40, 8, 8)]), (["--ignore", "55,35,20,20"], [(10, 10, 6, 6)])]:
            rc, _, _ = run("diff", "--mask", mask, *args, grey, two)
            check(rc == 1 and os.path.exists(mask), "diff --mask %r: written" % args)
            if os.path.exists(mask):
                w, h, rows = read_grey_png(mask)
                expected = [bytes(255 if any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in white)
                                  else 0 for x in range(96)) for y in range(72)]
                check((w, h) == (96, 72) and rows == expected, "diff --mask %r: white at %r only" % (args, white))
                os.remove(mask)


def group_faces():
    rc, out, err = run("faces", "testdata/faces.jpg")
    rows = results_of(out)
    check(rc == 0 and err == "", "faces: status 0 (%d %r)" % (rc, err))
    check(len(rows) >= 2 and all(r[4] == -1 for r in rows), "faces: several, score -1: %r" % rows)
    check(rows == sorted(rows, key=lambda r: (r[1], r[0])), "faces: reading order")
    rc, out, _ = run("faces", "--json", "testdata/faces.jpg")
    doc = document(out, "faces")
    same_as_lines(doc, rows, "faces --json")
    rc, out, _ = run("faces", SCREEN)
    check(rc == 1 and out == "", "faces on a desktop without faces: status 1")


GOLDEN_EVENT = re.compile(r"^(APPEAR|VANISH|CHANGE) @ \((-?\d+) , (-?\d+) , (\d+) , (\d+) \)  --> handler (\d+)$")
OBSERVERS = [("--appear", "testdata/advanced.png@450,300,400,400"), ("--vanish", "testdata/advanced.png@450,300,400,400"),
             ("--change", "450,300,400,400"), ("--appear", "testdata/firewire.png@100,150,250,400"),
             ("--vanish", "testdata/firewire.png@100,150,250,400")]
FRAMES = ["testdata/frames/%d.png" % i for i in range(1, 21)]


def golden_events():
    """visiontest's event lines as the tool prints them. visiontest gives both
    firewire observers handler 4; the tool numbers observers 1 to 5."""
    expected, frame = [], 0
    with open("tests/golden/visiontest.stdout") as f:
        for line in f:
            if line.startswith("frame ") and "=====" in line:
                frame = int(line.split()[1])
            m = GOLDEN_EVENT.match(line.rstrip("\n"))
            if m and frame:
                kind, x, y, w, h, handler = m.groups()
                handler = int(handler)
                if handler == 4 and kind == "VANISH":
                    handler = 5
                expected.append("%d %s %d %s %s %s %s" % (frame, kind, handler, x, y, w, h))
    return expected


def group_watch():
    args = [a for pair in OBSERVERS for a in pair]
    rc, out, err = run("watch", *args, *FRAMES)
    expected = golden_events()
    check(len(expected) > 10, "golden events read: %d" % len(expected))
    check(rc == 0 and err == "", "watch: status 0 (%d %r)" % (rc, err))
    check(out.splitlines() == expected, "watch: the self-test's events\n%s\n--- expected\n%s" %
          (out, "\n".join(expected)))

    with tempfile.TemporaryDirectory() as d:
        # The same observers from a file; pictures relative to its folder.
        os.symlink(os.path.abspath("testdata"), os.path.join(d, "pictures"))
        observers = os.path.join(d, "observers.txt")
        with open(observers, "w") as f:
            f.write("# the self-test's observers\n"
                    "appear pictures/advanced.png 450 300 400 400\n"
                    "vanish pictures/advanced.png 450 300 400 400   # the same picture\n"
                    "\n"
                    "change 450 300 400 400\n"
                    "appear pictures/firewire.png 100 150 250 400\n"
                    "vanish pictures/firewire.png 100 150 250 400\n")
        rc, out2, _ = run("watch", "--observers", observers, *FRAMES)
        check(rc == 0 and out2 == out, "watch --observers: the same events")

    rc, out, _ = run("watch", "--first", *args, *FRAMES)
    check(rc == 0 and out.splitlines() == [l for l in expected if l.startswith("1 ")], "watch --first: frame 1 only")
    rc, out, _ = run("watch", "--frames", "4", *args, *FRAMES)
    check(out.splitlines() == [l for l in expected if int(l.split()[0]) <= 4], "watch --frames 4")

    rc, out, _ = run("watch", "--json", *args, *FRAMES)
    events = []
    for l in out.splitlines():
        try:
            events.append(json.loads(l))
        except ValueError:
            check(False, "watch --json line does not parse: %r" % l)
    as_lines = ["%d %s %d %d %d %d %d" % (e["frame"], e["kind"], e["handler"], e["x"], e["y"], e["w"], e["h"])
                for e in events]
    check(as_lines == expected, "watch --json: the same events")
    check(all(e["source"] == FRAMES[e["frame"] - 1] for e in events), "watch --json: sources")
    check(all(e["centre"] == {"x": e["x"] + e["w"] // 2, "y": e["y"] + e["h"] // 2} for e in events),
          "watch --json: centres")

    # No event at all: status 1.
    rc, out, _ = run("watch", "--change", "all", FRAMES[0])
    check(rc == 1 and out == "", "watch with no event: status 1")


def bad(args, message, env=None, written=None, timeout=300):
    """Status 2, nothing on standard output, one line on standard error
    with the message, nothing written; --quiet: no line at all."""
    rc, out, err = run(*args, env=env, timeout=timeout)
    check(rc == 2, "%r: status 2, got %r" % (args, rc))
    check(out == "", "%r: nothing on standard output: %r" % (args, out))
    check(err.count("\n") == 1 and message in err, "%r: one line with %r on standard error: %r" % (args, message, err))
    # A command's message names the command once: "vision: find: ...".
    command = args[0] if args else ""
    if command in ("find", "text", "diff", "faces", "watch"):
        check(err.startswith("vision: %s: " % command) and not err.startswith("vision: %s: %s: " % (command, command)),
              "%r: the message begins \"vision: %s: \" once: %r" % (args, command, err))
    if written:
        check(not os.path.exists(written), "%r: nothing written" % (args,))
    rc, out, err = run("--quiet", *args, env=env, timeout=timeout)
    check(rc == 2 and out == "" and err == "", "%r --quiet: status 2, silent (%r)" % (args, err))


def group_usage():
    cases = [
        (["frobnicate"], 'unknown command "frobnicate"'),
        (["--frob", "find"], "unknown option --frob"),
        (["find", "--frob", TARGET, SCREEN], "unknown option --frob"),
        (["find", "-x", TARGET, SCREEN], "unknown option -x"),
        (["find", TARGET], "find takes TARGET SCREEN (1 given)"),
        (["find", TARGET, SCREEN, SCREEN], "(3 given)"),
        (["find", TARGET, SCREEN, "--count"], "option --count needs a value"),
        (["find", "--all=yes", TARGET, SCREEN], "option --all takes no value"),
        (["find", "--threshold", "high", TARGET, SCREEN], "--threshold must be a number from -1 to 1"),
        (["find", "--threshold", "1.5", TARGET, SCREEN], "--threshold must be a number"),
        (["find", "--threshold", "nan", TARGET, SCREEN], "--threshold must be a number"),
        (["find", "--count", "0", TARGET, SCREEN], "--count must be a whole number"),
        (["find", "--count", "2.5", TARGET, SCREEN], "--count must be a whole number"),
        (["find", "--count", "2", "--all", TARGET, SCREEN], "--all and --count exclude each other"),
        (["find", "--region", "1,2,3", TARGET, SCREEN], "--region must be X,Y,W,H"),
        (["find", "--region", "0,0,0,5", TARGET, SCREEN], "--region must be X,Y,W,H"),
        (["find", "--region", "0,0,99999999999,5", TARGET, SCREEN], "--region must be X,Y,W,H"),
        (["find", "--output", "out.unknownformat", TARGET, SCREEN], "no picture format"),
        (["text", "", OCR_SCREEN], "the WORD is empty"),
        (["text", "--votes", "0", "Cancel", OCR_SCREEN], "--votes must be a number from 1"),
        # No place can be read better than faultlessly.
        (["text", "--votes", "99", "Cancel", OCR_SCREEN], '--votes 99 is more than a faultless reading of "Cancel" gets (6)'),
        (["text", "--votes=7", "Apply", OCR_SCREEN], '--votes 7 is more than a faultless reading of "Apply" gets (6)'),
        (["text", "--votes", "1.5", "a", OCR_SCREEN], '--votes 1.5 is more than a faultless reading of "a" gets (1)'),
        (["read"], "read takes SCREEN (0 given)"),
        (["read", OCR_SCREEN, OCR_SCREEN], "read takes SCREEN (2 given)"),
        (["read", "--count", "2", OCR_SCREEN], "unknown option --count"),
        (["diff", "testdata/before.png"], "diff takes A B"),
        (["diff", "--threshold", "1.5", "testdata/before.png", "testdata/after.png"],
         "--threshold must be a number from 0 to 1"),
        (["diff", "--ignore", "1,2,3", "testdata/before.png", "testdata/after.png"], "--ignore must be X,Y,W,H"),
        (["diff", "--mask", "mask.unknownformat", "testdata/before.png", "testdata/after.png"], "no picture format"),
        (["faces"], "faces takes SCREEN"),
        (["watch", *FRAMES[:2]], "watch needs at least one observer"),
        (["watch", "--change", "all"], "watch takes FRAME"),
        (["watch", "--change", "all", FRAMES[0], ":0"], "either frame files or one live SCREEN"),
        (["watch", "--change", "1,2", FRAMES[0]], "--change must be X,Y,W,H"),
        (["watch", "--change", "all", "--interval", "0", ":0"], "--interval must be a number"),
        (["watch", "--change", "all", "--frames", "-1", FRAMES[0]], "--frames must be a whole number"),
    ]
    for args, message in cases:
        bad(args, message)


def group_input():
    with tempfile.TemporaryDirectory() as d:
        junk = os.path.join(d, "junk.png")
        with open(junk, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
        out_png = os.path.join(d, "out.png")
        observers = os.path.join(d, "observers.txt")
        with open(observers, "w") as f:
            f.write("appear testdata-missing.png\n")
        bad_line = os.path.join(d, "bad_line.txt")
        with open(bad_line, "w") as f:
            f.write("change 1 2 3\n")
        unknown_kind = os.path.join(d, "unknown_kind.txt")
        with open(unknown_kind, "w") as f:
            f.write("# fine\nblink x.png\n")
        missing = os.path.join(d, "missing.png")
        cases = [
            (["find", "--output", out_png, missing, SCREEN], "cannot read target " + missing),
            (["find", "--output", out_png, TARGET, missing], "cannot read screen " + missing),
            (["find", "--output", out_png, TARGET, junk], "cannot read screen " + junk),
            (["find", "--output", out_png, "--region", "1000,700,100,100", TARGET, SCREEN],
             "--region 1000,700,100,100 does not lie inside the 1024x768 screen"),
            (["find", "--output", out_png, "--region", "-1,0,10,10", TARGET, SCREEN], "does not lie inside"),
            # A target that cannot fit is unusable input, not "not found".
            (["find", "--output", out_png, "--region", "0,0,20,20", TARGET, SCREEN],
             "find: the target (48x40) is larger than the searched area (20x20)"),
            (["find", "--output", out_png, "--all", SCREEN, TARGET],
             "find: the target (1024x768) is larger than the screen (48x40)"),
            (["text", "--canvas", out_png, "Cancel", missing], "cannot read screen"),
            (["text", "--canvas", out_png, "--region", "0,0,2,2", "Cancel", OCR_SCREEN],
             "outside the sizes the OCR engine handles"),
            (["read", missing], "cannot read screen " + missing),
            (["read", "--region", "0,0,2,2", OCR_SCREEN], "outside the sizes the OCR engine handles"),
            (["read", "--region", "1200,700,100,200", OCR_SCREEN], "does not lie inside"),
            (["diff", "--output", out_png, "testdata/before.png", missing], "cannot read screen " + missing),
            (["diff", "--output", out_png, "testdata/before.png", SCREEN], "cannot compare pictures of different sizes"),
            (["diff", "--output", out_png, missing, missing + "2"], "cannot read screen " + missing + ":"),
            (["diff", "--output", out_png, "--ignore", "800,0,10,10", "testdata/before.png", "testdata/after.png"],
             "--ignore 800,0,10,10 lies wholly outside the 800x650 screen"),
            (["faces", "--output", out_png, junk], "cannot read screen"),
            (["faces", "--output", out_png, "--region", "0,0,5000,10", "testdata/faces.jpg"], "does not lie inside"),
            (["watch", "--observers", os.path.join(d, "none.txt"), FRAMES[0]], "cannot read the observer file"),
            (["watch", "--observers", observers, FRAMES[0]], "cannot read observer picture"),
            (["watch", "--observers", bad_line, FRAMES[0]], bad_line + ":1: expected change [X Y W H]"),
            (["watch", "--observers", unknown_kind, FRAMES[0]], unknown_kind + ':2: unknown observer "blink"'),
            (["watch", "--appear", missing, FRAMES[0]], "cannot read observer picture (--appear)"),
            (["watch", "--change", "1000,700,100,100", FRAMES[0]], "does not lie inside the 1024x768 screen"),
            (["watch", "--change", "all", FRAMES[0], missing], "cannot read frame " + missing),
        ]
        for args, message in cases:
            bad(args, message, written=out_png)

        # An observer file must be a regular file of at most 1 MiB, as a
        # picture must be a regular file: a FIFO would block the open for
        # ever, /dev/zero never ends.
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        huge = os.path.join(d, "huge.txt")
        with open(huge, "wb") as f:
            f.truncate((1 << 20) + 1)
        for path, message in [(fifo, "not a regular file"), ("/dev/zero", "not a regular file"),
                              (d, "not a regular file"), (huge, "larger than 1048576 bytes")]:
            bad(["watch", "--observers", path, FRAMES[0]], "cannot read the observer file %s: %s" % (path, message),
                timeout=10)

        # A frame that cannot be read ends the run with status 2, after the
        # events of the frames before it.
        rc, out, err = run("watch", "--change", "all", FRAMES[2], FRAMES[3], missing)
        check(rc == 2 and out == "2 CHANGE 1 0 0 1024 768\n" and "cannot read frame" in err,
              "watch: unreadable frame after events: %d %r %r" % (rc, out, err))

        # No display: a clear line and status 2 at once, never a hang.
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        bad(["find", TARGET, "-"], "DISPLAY is not set", env=env)
        bad(["text", "Cancel", ":4093"], "cannot open X display :4093", env=env)
        bad(["watch", "--change", "all", ":4093"], "cannot open X display :4093", env=env)
        # A file of a display's name is reached by its path.
        os.symlink(os.path.abspath(SCREEN), os.path.join(d, ":7"))
        rc, out, _ = run("find", TARGET, os.path.join(d, ":7"))
        check(rc == 0 and out.split()[2:5] == ["48", "40", "1"],
              "a file named like a display, given as a path: %r" % out)


def group_json():
    """Every --json document parses as strict UTF-8 JSON, whatever bytes the
    names hold: a sequence that is not UTF-8 becomes U+FFFD (one for each
    maximal ill-formed part, as Python's "replace" decoding does), well-formed
    UTF-8 is kept as it is."""
    names = [
        b"\xff.png",                  # a byte never in UTF-8
        b"latin1-\xe9cran.png",        # a Latin-1 letter
        b"cut-\xe2\x82.png",           # a sequence cut short: one U+FFFD
        b"overlong-\xc0\xaf.png",      # an overlong "/"
        b"surrogate-\xed\xa0\x80.png",  # a surrogate encoded
        b"beyond-\xf4\x90\x80\x80.png", # above U+10FFFF
        b"lone-\x80\xbf.png",          # continuation bytes alone
        b"ctrl-\x01\x7f.png",          # control characters, escaped
        "utf8-\u00e9cran-\u2713-\U0001f600.png".encode(),  # well-formed: kept
    ]
    with tempfile.TemporaryDirectory() as d:
        base = os.fsencode(d) + b"/"
        for name in names:
            raw = base + name
            expected = raw.decode("utf-8", "replace")
            # A frame of the watch run: it differs from the one before it.
            os.symlink(os.path.abspath(FRAMES[3]), raw)
            runs = [
                ("find", "screen", ["find", "--json", TARGET.encode(), raw]),
                ("diff", "b", ["diff", "--json", FRAMES[2].encode(), raw]),
                ("watch", "source", ["watch", "--json", "--change", "all", FRAMES[2].encode(), raw]),
            ]
            for command, field, args in runs:
                rc, out, err = run_bytes(*args)
                try:
                    text = out.decode("utf-8")  # strict: a raw byte fails here
                    docs = [json.loads(l) for l in text.splitlines()]
                except ValueError as e:
                    check(False, "%s --json with %r: not strict UTF-8 JSON: %s: %r" % (command, name, e, out))
                    continue
                check(rc in (0, 1) and len(docs) == 1 and docs[0].get(field) == expected,
                      "%s --json %s: %r for %r, got %r (%d %r)" % (command, field, expected, name, docs, rc, err))
        # The word of a text search too.
        rc, out, _ = run_bytes("text", "--json", b"Canc\xffel", OCR_SCREEN.encode())
        try:
            doc = json.loads(out.decode("utf-8"))
            check(doc.get("word") == "Canc\ufffdel", "text --json word: %r" % doc.get("word"))
        except ValueError as e:
            check(False, "text --json: not strict UTF-8 JSON: %s: %r" % (e, out))


def group_output():
    """Results that standard output refuses are not silently lost: a full
    device or a closed descriptor gives status 2 and a line on standard
    error, whatever the command (--quiet: the status alone)."""
    commands = [
        ["find", TARGET, SCREEN],
        ["find", "--json", TARGET, SCREEN],
        ["text", "--region", "250,150,300,150", "Cancel", OCR_SCREEN],
        ["diff", "testdata/before.png", "testdata/after.png"],
        ["faces", "testdata/faces.jpg"],
        ["watch", "--change", "all"] + FRAMES[:4],
        ["--help"],
        ["find", "--help"],
    ]
    for args in commands:
        for where, quiet in (("/dev/full", []), ("closed", []), ("/dev/full", ["--quiet"])):
            what = "%r > %s %s" % (args, where, quiet)
            if where == "closed":
                p = subprocess.run([VISION, *quiet, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True, timeout=300, preexec_fn=lambda: os.close(1))
            else:
                with open("/dev/full", "w") as full:
                    p = subprocess.run([VISION, *quiet, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                                       timeout=300)
            check(p.returncode == 2, "%s: status 2, got %r" % (what, p.returncode))
            expected = "" if quiet else "cannot write to standard output: " + (
                "No space left on device" if where == "/dev/full" else "Bad file descriptor")
            check((p.stderr == "") if quiet else (p.stderr.count("\n") == 1 and expected in p.stderr),
                  "%s: %r on standard error, got %r" % (what, expected, p.stderr))
    # A closed standard output is not taken over by a file the tool opens:
    # the annotated picture is written where asked, and holds a picture.
    with tempfile.TemporaryDirectory() as d:
        out_png = os.path.join(d, "out.png")
        p = subprocess.run([VISION, "find", "--output", out_png, TARGET, SCREEN], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, timeout=300, preexec_fn=lambda: os.close(1))
        check(p.returncode == 2 and "cannot write to standard output" in p.stderr, "find --output, stdout closed")
        check(picture_size(out_png) == (1024, 768), "find --output with stdout closed: the picture intact")


class PrivateX:
    """A private Xvfb (-noreset) that the test may stop, resume or kill;
    always ended on leaving the block. It takes the lowest free display
    number, or with `number` the first free one from there: a test that
    kills its server keeps away from the numbers the other tests' servers
    take, so that none inherits the dead server's number while the tool
    still grabs it."""

    def __init__(self, geometry, number=None):
        self.geometry = geometry
        self.number = number

    def start(self, number):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb"] + ([":%d" % number] if number is not None else []) +
                                     ["-displayfd", str(w), "-noreset", "-nolisten", "tcp", "-screen", "0",
                                      self.geometry], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            written = f.readline().strip()
        if not written:
            self.proc.kill()
            self.proc.wait()
            return False
        self.display = ":" + written.decode()
        return True

    def __enter__(self):
        for attempt in range(20 if self.number is not None else 1):
            if self.start(self.number + attempt if self.number is not None else None):
                return self
        raise RuntimeError("Xvfb did not start")

    def signal(self, number):
        if self.proc.poll() is None:
            self.proc.send_signal(number)

    def __exit__(self, *exc):
        import signal
        self.signal(signal.SIGCONT)
        self.proc.kill()
        self.proc.wait()


def group_lost_server():
    """The X server killed while watch grabs a large screen, at several
    points of a grab: status 2 and the reason every time, never the status
    of a run that merely saw no event."""
    import signal
    import time
    numbers = 700 + 20 * (os.getpid() % 10)
    for n in range(5):
        with PrivateX("2048x2048x24", numbers + 2 * n) as x:
            watch = subprocess.Popen([VISION, "watch", "--change", "all", "--interval", "0.01", x.display],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(0.6 + 0.07 * n)
            x.signal(signal.SIGKILL if n % 2 == 0 else signal.SIGTERM)
            try:
                out, err = watch.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                watch.kill()
                out, err = watch.communicate()
            check(watch.returncode == 2 and out == "" and err.count("\n") == 1 and
                  "vision: watch: cannot capture the screen: " in err and
                  ("was lost" in err or "cannot open X display " + x.display in err),
                  "run %d, server killed: status 2 and the reason (%r %r)" % (n, watch.returncode, err))


def catches(pid, number, seconds=60):
    """Waits until the process has its handler for the signal (a slow start
    would otherwise meet the default action)."""
    import time
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open("/proc/%d/status" % pid) as f:
                caught = [l for l in f if l.startswith("SigCgt:")]
        except OSError:
            return
        if caught and int(caught[0].split()[1], 16) & (1 << (number - 1)):
            return
        time.sleep(0.02)


def group_frozen_server():
    """A stopped X server (kill -STOP) holds no run past its --timeout, an
    interrupt or the grab's own limit."""
    import signal
    import time
    with PrivateX("640x480x24") as x:
        # Stopped a second into a watch of three seconds: it ends on time,
        # with the status of its events (none on a still screen). The bounds
        # leave room for the tool's start on a loaded machine; the fault was
        # a run that never ended.
        watch = subprocess.Popen([VISION, "watch", "--change", "all", "--timeout", "3", x.display],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        start = time.monotonic()
        time.sleep(1)
        x.signal(signal.SIGSTOP)
        try:
            out, err = watch.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            watch.kill()
            out, err = watch.communicate()
        took = time.monotonic() - start
        check(watch.returncode == 1 and out == "" and err == "" and 2.9 < took < 8,
              "watch --timeout 3, server stopped: status 1 at 3 s (%r after %.1f s: %r)" % (watch.returncode, took, err))
        x.signal(signal.SIGCONT)

        # Interrupted while a grab waits for the stopped server.
        for name, number in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)):
            watch = subprocess.Popen([VISION, "watch", "--change", "all", "--interval", "0.05", x.display],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            catches(watch.pid, number)
            time.sleep(0.3)  # grabbing by now
            x.signal(signal.SIGSTOP)
            time.sleep(0.5)
            start = time.monotonic()
            watch.send_signal(number)
            try:
                out, err = watch.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                watch.kill()
                out, err = watch.communicate()
            took = time.monotonic() - start
            check(watch.returncode == 1 and err == "" and took < 3,
                  "%s to a watch held by a stopped server: status 1 at once (%r after %.1f s: %r)" %
                  (name, watch.returncode, took, err))
            x.signal(signal.SIGCONT)

        # With no timeout of its own, a grab gives up after 5 seconds.
        x.signal(signal.SIGSTOP)
        start = time.monotonic()
        rc, out, err = run("find", TARGET, x.display, timeout=15)
        took = time.monotonic() - start
        check(rc == 2 and out == "" and
              err == "vision: find: cannot capture the screen: X display %s did not answer within 5 seconds\n" %
              x.display and 4.9 < took < 10,
              "find on a stopped server: status 2 after 5 s (%r after %.1f s: %r)" % (rc, took, err))


def group_live():
    """Under a private Xvfb (scripts/with-xvfb.sh): a known window on the
    live screen, found without any file of the screen. At depth 24 the grab
    is one conversion; at depth 16 (XVFB_SCREEN=...x16) every pixel goes
    through the colour masks."""
    display = os.environ["DISPLAY"]
    window = subprocess.Popen(["xmessage", "-fn", "12x24", "-geometry", "+300+200", "Hello Capture"])
    try:
        # Until the window is drawn (bounded: a window that never comes fails).
        found = []
        for _ in range(200):
            rc, out, err = run("text", "Capture", "-")
            check(rc in (0, 1), "live text: status 0 or 1: %r" % err)
            if rc == 0:
                found = results_of(out)
                break
            subprocess.run(["sleep", "0.1"])
        check(len(found) == 1, "live text finds the window's word")
        if not found:
            return
        x, y, w, h = found[0][:4]
        check(300 <= x <= 500 and 200 <= y <= 260, "live text: on the window at +300+200: %r" % (found,))
        rc, out2, _ = run("text", "Capture", display)
        check(rc == 0 and results_of(out2) == found, "live text by display name: the same place")
        # A still screen: three grabs, no change, status 1; a timeout ends
        # the polling the same way.
        rc, out, err = run("watch", "--change", "all", "--frames", "3", "--interval", "0.05", "-")
        check(rc == 1 and out == "" and err == "", "live watch of a still screen: status 1 (%d %r)" % (rc, err))
        rc, out, err = run("watch", "--change", "all", "--timeout", "0.3", "--interval", "0.05", display)
        check(rc == 1 and out == "" and err == "", "live watch ended by --timeout: status 1 (%d %r)" % (rc, err))

        with tempfile.TemporaryDirectory() as d:
            root = os.path.join(d, "root.png")
            subprocess.run(["import", "-window", "root", root], check=True)
            # The grab in memory has the very pixels of the X server's image.
            rc, out, err = run("diff", root, "-")
            check(rc == 0 and out == "", "live screen equals import's picture of it (%d %r %r)" % (rc, out, err))
            geometry = os.environ.get("XVFB_SCREEN", "1920x1080x24").split("x")
            check(picture_size(root) == (int(geometry[0]), int(geometry[1])), "the screen's size")
            target = os.path.join(d, "word.png")
            subprocess.run(["convert", root, "-crop", "%dx%d+%d+%d" % (w + 4, h + 4, x - 2, y - 2), "+repage",
                            target], check=True)
            rc, out, _ = run("find", "--json", target, display)
            doc = document(out, "find")
            check(rc == 0 and len(doc["results"]) == 1 and doc["results"][0]["x"] == x - 2 and
                  doc["results"][0]["y"] == y - 2 and doc["results"][0]["score"] > 0.99,
                  "live find: the cropped word where it was cut: %r" % doc)

            # watch on the live screen prints each event as it happens: the
            # APPEAR of the first frame arrives while the watch runs on; the
            # window is closed only then, and the VANISH follows.
            watch = subprocess.Popen([VISION, "watch", "--interval", "0.1", "--timeout", "120", "--appear", target,
                                      "--vanish", target, "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
            first = watch.stdout.readline().split()
            check(first[:3] == ["1", "APPEAR", "1"] and first[3:5] == [str(x - 2), str(y - 2)],
                  "live watch: APPEAR on frame 1: %r" % first)
            window.terminate()
            window.wait()
            second = watch.stdout.readline().split()
            check(len(second) == 7 and second[1:3] == ["VANISH", "2"] and int(second[0]) >= 2,
                  "live watch: VANISH once the window is closed: %r" % second)
            watch.terminate()  # an interrupt ends the watch with its status
            rc = watch.wait(timeout=60)
            check(rc == 0, "live watch ended by a signal: status 0 (events fired), got %d: %r" %
                  (rc, watch.stderr.read()))
    finally:
        window.kill()
        window.wait()


def mapped_libraries(*args):
    """Runs the tool with a hook preloaded that copies /proc/self/maps at its
    exit; returns its status and the base names of every shared object mapped."""
    hook = os.environ.get("VISION_MAPS_AT_EXIT")
    check(hook is not None and os.path.exists(hook), "libraries: the maps hook is built")
    with tempfile.TemporaryDirectory() as tmp:
        maps = os.path.join(tmp, "maps")
        env = dict(os.environ, LD_PRELOAD=hook, VISION_MAPS_OUT=maps)
        # A sanitizer build wants its runtime first; the hook needs none.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
        rc, out, err = run(*args, env=env)
        check(os.path.exists(maps), "libraries: %r wrote its maps (%d %r)" % (args, rc, err))
        if not os.path.exists(maps):
            return rc, set()
        with open(maps) as f:
            paths = {l.split()[-1] for l in f if len(l.split()) >= 6 and ".so" in l.split()[-1]}
    return rc, {os.path.basename(p) for p in paths}


def group_libraries():
    """What a command maps: the window toolkit, the general codecs, the OCR
    engine and the object detection only where the call needs them."""
    toolkit, codecs, engine, detection = "libopencv_highgui", "libopencv_imgcodecs", "libtesseract", "libopencv_objdetect"
    with tempfile.TemporaryDirectory() as tmp:
        tiff = os.path.join(tmp, "screen.tiff")
        rc, _, err = run("find", "--output", tiff, TARGET, SCREEN)
        check(rc == 0 and os.path.exists(tiff), "libraries: a TIFF written (%d %r)" % (rc, err))
        cases = [
            # (arguments, libraries not mapped, libraries mapped)
            (("--help",), (toolkit, codecs, engine, detection), ()),
            (("find", TARGET, SCREEN), (toolkit, codecs, engine, detection), ()),
            (("find", "--output", os.path.join(tmp, "framed.jpg"), TARGET, SCREEN),
             (toolkit, codecs, engine, detection), ()),
            (("find", "--output", os.path.join(tmp, "framed.png"), TARGET, SCREEN),
             (toolkit, codecs, engine, detection), ()),
            (("text", "File", OCR_SCREEN), (toolkit, codecs, detection), (engine,)),
            (("diff", "testdata/before.png", "testdata/after.png"), (toolkit, codecs, engine, detection), ()),
            (("faces", "testdata/faces.jpg"), (toolkit, codecs, engine), (detection,)),
            # The witness that the check sees late libraries at all.
            (("find", TARGET, tiff), (toolkit, engine, detection), (codecs,)),
        ]
        for args, absent, present in cases:
            rc, libs = mapped_libraries(*args)
            check(rc in (0, 1), "libraries: %r ran (status %d)" % (args, rc))
            check(any(l.startswith("libvision") for l in libs), "libraries: %r maps libvision: %r" % (args, libs))
            for name in absent:
                check(not any(l.startswith(name) for l in libs), "libraries: %r does not map %s" % (args, name))
            for name in present:
                check(any(l.startswith(name) for l in libs), "libraries: %r maps %s" % (args, name))


GROUPS = {"help": group_help, "find": group_find, "text": group_text, "read": group_read, "diff": group_diff,
          "diff_options": group_diff_options, "faces": group_faces,
          "watch": group_watch, "usage": group_usage, "input": group_input, "json": group_json, "live": group_live,
          "output": group_output, "lost_server": group_lost_server, "frozen_server": group_frozen_server,
          "libraries": group_libraries}
GROUPS[GROUP]()
if failures:
    print("%d check(s) failed in group %s" % (len(failures), GROUP))
    sys.exit(1)
print("group %s: all checks passed" % GROUP)
