#!/usr/bin/env python3
"""The vision tool run as a shell user runs it: output formats, JSON parsed
back, exit codes, bad usage and bad input, and the live screen.

Usage: cli_test.py VISION GROUP   (run from the repository root)
"""
import json
import os
import re
import subprocess
import sys
import tempfile

VISION = os.path.abspath(sys.argv[1])
GROUP = sys.argv[2]
failures = []

SCREEN = "testdata/images/1-screen.png"
TARGET = "testdata/images/1-target-1.png"
OCR_SCREEN = "testdata/ocr/screen_1280x800.png"
LINE = re.compile(r"^-?\d+ -?\d+ \d+ \d+ -?[0-9.e+-]+ -?\d+ -?\d+$")


def run(*args, env=None, stdin=None):
    p = subprocess.run([VISION, *args], capture_output=True, text=True, env=env, stdin=stdin, timeout=300)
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


# ---------------------------------------------------------------- groups

def group_help():
    rc, out, err = run("--help")
    check(rc == 0 and err == "", "vision --help: status 0, nothing on stderr")
    for name in ("find", "text", "read", "diff", "faces", "watch", "--json", "--quiet", "Exit status"):
        check(name in out, "vision --help mentions %s" % name)
    options = {
        "find": ["--threshold", "--count", "--all", "--region", "--multi-scale", "--output"],
        "text": ["--votes", "--count", "--all", "--region", "--canvas"],
        "read": ["--region", "--json"],
        "diff": ["--output"],
        "faces": ["--region", "--output"],
        "watch": ["--appear", "--vanish", "--change", "--observers", "--interval", "--frames", "--timeout", "--first"],
    }
    for command, names in options.items():
        for help_flag in ("--help", "-h"):
            rc, out, err = run(command, help_flag)
            check(rc == 0 and err == "", "vision %s %s: status 0" % (command, help_flag))
            check(out.startswith("Usage: vision %s " % command), "vision %s --help usage line" % command)
            for name in names + ["--json", "--quiet", "--help"]:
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

    # A target larger than the screen area: not found, and said why.
    rc, out, err = run("find", "--region", "0,0,20,20", TARGET, SCREEN)
    check(rc == 1 and out == "" and "larger than the searched area" in err, "find: target larger than region")
    rc, out, err = run("find", "--quiet", "--region", "0,0,20,20", TARGET, SCREEN)
    check(rc == 1 and err == "", "find --quiet: no message")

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
    rc, out, _ = run("text", "--votes", "100", "Cancel", OCR_SCREEN)
    check(rc == 1 and out == "", "text --votes above any count: status 1")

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
    check(all(r[2] >= 4 and r[3] >= 4 for r in rows), "diff: boxes at least 4 pixels a side (3 apart)")
    rc, out, _ = run("diff", "--json", "testdata/before.png", "testdata/after.png")
    doc = document(out, "diff")
    check(doc.get("identical") is False and doc.get("changed_pixels", 0) >= 20, "diff --json: different")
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


def bad(args, message, env=None, written=None):
    """Status 2, nothing on standard output, one line on standard error
    with the message, nothing written; --quiet: no line at all."""
    rc, out, err = run(*args, env=env)
    check(rc == 2, "%r: status 2, got %d" % (args, rc))
    check(out == "", "%r: nothing on standard output: %r" % (args, out))
    check(err.count("\n") == 1 and message in err, "%r: one line with %r on standard error: %r" % (args, message, err))
    if written:
        check(not os.path.exists(written), "%r: nothing written" % (args,))
    rc, out, err = run("--quiet", *args, env=env)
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
        (["read"], "read takes SCREEN (0 given)"),
        (["read", OCR_SCREEN, OCR_SCREEN], "read takes SCREEN (2 given)"),
        (["read", "--count", "2", OCR_SCREEN], "unknown option --count"),
        (["diff", "testdata/before.png"], "diff takes A B"),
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
            (["text", "--canvas", out_png, "Cancel", missing], "cannot read screen"),
            (["text", "--canvas", out_png, "--region", "0,0,2,2", "Cancel", OCR_SCREEN],
             "outside the sizes the OCR engine handles"),
            (["read", missing], "cannot read screen " + missing),
            (["read", "--region", "0,0,2,2", OCR_SCREEN], "outside the sizes the OCR engine handles"),
            (["read", "--region", "1200,700,100,200", OCR_SCREEN], "does not lie inside"),
            (["diff", "--output", out_png, "testdata/before.png", missing], "cannot read screen " + missing),
            (["diff", "--output", out_png, "testdata/before.png", SCREEN], "cannot compare pictures of different sizes"),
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


GROUPS = {"help": group_help, "find": group_find, "text": group_text, "read": group_read, "diff": group_diff, "faces": group_faces,
          "watch": group_watch, "usage": group_usage, "input": group_input, "live": group_live}
GROUPS[GROUP]()
if failures:
    print("%d check(s) failed in group %s" % (len(failures), GROUP))
    sys.exit(1)
print("group %s: all checks passed" % GROUP)
