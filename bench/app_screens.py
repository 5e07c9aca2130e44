#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws one application screen with Tk and writes where every word stands.

    python3 app_screens.py NAME WxH SCALE THEME FAMILY PX RENDERING OUT LAYOUT...

Run under an X server of that size (make_app_screens.sh starts one per
screen with the rendering's fontconfig settings). Each LAYOUT (mail,
settings, dashboard, files, editor, print) is one window, side by side.
Words come from Tk's own geometry: canvas item boxes, font measures of the
text before each word, and the Text widget's character boxes. The screen is
grabbed whole into OUT/NAME.png and one line per word appended to
OUT/truth.tsv:
    screen size family px theme rendering word x y w h
Words are runs of two or more ASCII letters.
"""
import re
import subprocess
import sys
import tkinter as tk
import tkinter.font as tkfont

WORD = re.compile(r"[A-Za-z]{2,}")

THEMES = {
    # background, panel, text, caption, accent, selection bg, selection fg,
    # line, title bar, title text, good, bad, chips
    "light": dict(bg="#ffffff", panel="#f3f4f6", text="#202124", caption="#9a9a9a", accent="#1a73e8",
                  sel="#1a73e8", selfg="#ffffff", line="#c8ccd0", title="#e8eaed", titlefg="#3c4043",
                  good="#1e8e3e", bad="#d93025", chips=("#7b61ff", "#e37400", "#188038", "#c5221f")),
    "dark": dict(bg="#1e1f22", panel="#2b2d31", text="#e3e3e3", caption="#8b8f96", accent="#3574f0",
                 sel="#2f65ca", selfg="#ffffff", line="#45484e", title="#111214", titlefg="#b5b8bd",
                 good="#2e9e50", bad="#c94f4f", chips=("#6a55d8", "#b7650b", "#1f7a3a", "#a83232")),
    "coloured": dict(bg="#fbf8f1", panel="#efe7d6", text="#2d2a26", caption="#a0998f", accent="#00796b",
                     sel="#5e35b1", selfg="#ffffff", line="#cfc4ae", title="#00695c", titlefg="#ffffff",
                     good="#2e7d32", bad="#ad1457", chips=("#0277bd", "#ef6c00", "#6a1b9a", "#2e7d32")),
}


class Screen:
    def __init__(self, argv):
        (self.name, self.size, scale, self.theme, self.family, px, self.rendering, self.out) = argv[:8]
        self.layouts = argv[8:]
        self.w, self.h = (int(v) for v in self.size.split("x"))
        self.s = int(scale)
        self.px = int(px)
        self.c = THEMES[self.theme]
        self.root = tk.Tk()
        self.root.overrideredirect(True)
        self.root.geometry("%dx%d+0+0" % (self.w, self.h))
        self.root.configure(bg="#4a6785" if self.theme != "dark" else "#0b0c0e")
        self.fonts = {}
        self.truth = []
        self.texts = []  # Text widgets, read once drawn

    def font(self, px, weight="normal"):
        key = (px, weight)
        if key not in self.fonts:
            # Negative sizes are pixels: the same pixels whatever Tk's scaling.
            self.fonts[key] = tkfont.Font(root=self.root, family=self.family, size=-px * self.s, weight=weight)
        return self.fonts[key]

    # -- words -------------------------------------------------------------
    def words_at(self, text, font, x, y):
        """Truth for a line of text whose layout box starts at screen x, y."""
        h = font.metrics("linespace")
        for m in WORD.finditer(text):
            wx = x + font.measure(text[:m.start()])
            self.truth.append((m.group(), wx, y, font.measure(m.group()), h))


class Window:
    """One application window: a canvas in screen coordinates x0, y0."""

    def __init__(self, screen, x, y, w, h, title):
        self.sc, self.x0, self.y0, self.w, self.h = screen, x, y, w, h
        self.c = screen.c
        self.cv = tk.Canvas(screen.root, width=w, height=h, bg=self.c["bg"], highlightthickness=0, bd=0)
        self.cv.place(x=x, y=y)
        s = screen.s
        self.rect(0, 0, w, 30 * s, self.c["title"])
        self.text(12 * s, 15 * s, title, self.f(1, "bold"), self.c["titlefg"], anchor="w")

    def f(self, delta=0, weight="normal"):
        return self.sc.font(max(9, self.sc.px + delta), weight)

    def rect(self, x, y, w, h, fill, outline=""):
        self.cv.create_rectangle(x, y, x + w, y + h, fill=fill, outline=outline, width=self.sc.s if outline else 0)

    def text(self, x, y, text, font, fill, anchor="nw"):
        item = self.cv.create_text(x, y, text=text, font=font, fill=fill, anchor=anchor)
        bx, by, _, _ = self.cv.bbox(item)
        self.sc.words_at(text, font, self.x0 + bx, self.y0 + by)
        return item

    def button(self, x, y, label, kind="plain", font=None, pad=14):
        """A button: filled accent/good/bad with white text, or outlined."""
        s = self.sc.s
        font = font or self.f()
        w = font.measure(label) + 2 * pad * s
        h = font.metrics("linespace") + 12 * s
        if kind in ("accent", "good", "bad"):
            self.rect(x, y, w, h, self.c[kind])
            fg = "#ffffff"
        elif kind == "outline":
            self.rect(x, y, w, h, self.c["bg"], outline=self.c["line"] if self.sc.theme != "light" else "#5f6368")
            fg = self.c["accent"] if self.sc.theme != "dark" else self.c["text"]
        else:
            self.rect(x, y, w, h, self.c["panel"])
            fg = self.c["text"]
        self.text(x + w // 2, y + h // 2, label, font, fg, anchor="center")
        return w

    def rows(self, x, y, w, rows, selected, columns, font=None, row_h=None):
        """A table: rows of cells at the column offsets; one row selected."""
        s = self.sc.s
        font = font or self.f()
        row_h = row_h or font.metrics("linespace") + 10 * s
        for i, row in enumerate(rows):
            ry = y + i * row_h
            if i == selected:
                self.rect(x, ry, w, row_h, self.c["sel"])
            elif i % 2 == 1:
                self.rect(x, ry, w, row_h, self.c["panel"])
            for cell, cx in zip(row, columns):
                fg = self.c["selfg"] if i == selected else self.c["text"]
                self.text(x + cx * s, ry + row_h // 2, cell, font, fg, anchor="w")
        return y + len(rows) * row_h

    def text_widget(self, x, y, w, h, body, font, fg, bg, tags=()):
        """A real Text widget; its character boxes give the truth."""
        t = tk.Text(self.cv, font=font, fg=fg, bg=bg, bd=0, highlightthickness=0, wrap="word",
                    padx=6 * self.sc.s, pady=4 * self.sc.s)
        t.insert("1.0", body)
        for word, colour in tags:
            start = "1.0"
            while True:
                at = t.search(r"\m" + word + r"\M", start, stopindex="end", regexp=True)
                if not at:
                    break
                end = "%s+%dc" % (at, len(word))
                t.tag_add(word, at, end)
                start = end
            t.tag_configure(word, foreground=colour)
        t.configure(state="disabled", cursor="")
        self.cv.create_window(x, y, window=t, anchor="nw", width=w, height=h)
        self.sc.texts.append((t, self.x0 + x, self.y0 + y))


# -- the layouts ------------------------------------------------------------

def mail(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "Inbox - Mail")
    c, s = sc.c, sc.s
    ty = 40 * s
    bx = 12 * s
    for label, kind in (("Compose", "accent"), ("Reply", "outline"), ("Forward", "outline"),
                        ("Archive", "plain"), ("Delete", "bad")):
        bx += win.button(bx, ty, label, kind) + 8 * s
    side = 170 * s
    top = ty + win.f().metrics("linespace") + 24 * s
    win.rect(0, top, side, h - top, c["panel"])
    win.rows(0, top + 8 * s, side, [["Inbox"], ["Starred"], ["Sent"], ["Drafts"], ["Spam"], ["Trash"]], 0, [16])
    win.text(16 * s, h - 40 * s, "Storage used", win.f(-2), c["caption"])
    lx = side + 10 * s
    lw = w - lx - 10 * s
    end = win.rows(lx, top + 8 * s, lw, [
        ["Maria Novak", "Quarterly budget review", "Yesterday"],
        ["Peter Holm", "Invoice for March", "Monday"],
        ["Support", "Your ticket was updated", "Friday"],
        ["Anna Berg", "Lunch on Thursday", "Tuesday"],
    ], 1, [8, 150, max(330, lw // s - 90)])
    win.text(lx + 8 * s, end + 6 * s, "Showing 4 items, 2 remaining unread", win.f(-2), c["caption"])
    body = ("Dear team,\nplease find attached the revised budget for the second quarter. "
            "The meeting is scheduled for Friday afternoon in the large conference room.\n"
            "Kind regards, Maria")
    win.text_widget(lx, end + 30 * s, lw, h - end - 70 * s, body, win.f(), c["text"], c["bg"],
                    tags=(("budget", c["accent"]),))
    win.text(lx + 8 * s, h - 24 * s, "Copyright 2026 Example Mail", win.f(-2), c["caption"])


def settings(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "Settings")
    c, s = sc.c, sc.s
    side = 180 * s
    win.rect(0, 30 * s, side, h - 30 * s, c["panel"])
    win.rows(0, 40 * s, side, [["General"], ["Appearance"], ["Privacy"], ["Network"], ["Updates"]], 1, [16])
    px = side + 24 * s
    win.text(px, 44 * s, "Appearance", win.f(3, "bold"), c["text"])
    yy = 84 * s
    for label, hint in (("Dark mode", "Follows the system schedule"),
                        ("Large icons", "Needs a restart of the desktop"),
                        ("Show hidden files", "Files whose names begin with a dot")):
        win.rect(px, yy + 2 * s, 14 * s, 14 * s, c["bg"], outline=c["line"])
        win.text(px + 24 * s, yy, label, win.f(), c["text"])
        win.text(px + 24 * s, yy + win.f().metrics("linespace") + 2 * s, hint, win.f(-2), c["caption"])
        yy += 56 * s
    # A bordered list: thin frame around its entries.
    win.text(px, yy, "Accent colour", win.f(0, "bold"), c["text"])
    yy += 26 * s
    fh = 3 * (win.f().metrics("linespace") + 8 * s) + 8 * s
    win.rect(px, yy, 220 * s, fh, c["bg"], outline=c["line"])
    win.rows(px + 2 * s, yy + 4 * s, 216 * s, [["Blue"], ["Orange"], ["Green"]], 2, [10],
             row_h=win.f().metrics("linespace") + 8 * s)
    bh = win.f().metrics("linespace") + 12 * s
    by = h - bh - 16 * s
    bx = px
    bx += win.button(bx, by, "Preview", "outline") + 8 * s
    bx += win.button(bx, by, "Cancel", "outline") + 8 * s
    bx += win.button(bx, by, "Apply", "accent") + 8 * s
    win.button(bx, by, "OK", "accent")


def dashboard(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "Team Dashboard")
    c, s = sc.c, sc.s
    cw = (w - 48 * s) // 3
    for i, (title, figure, note) in enumerate((("Open tickets", "42", "items remaining this week"),
                                               ("Deploys", "17", "events since Monday"),
                                               ("Reviews", "8", "waiting for approval"))):
        cx = 12 * s + i * (cw + 12 * s)
        win.rect(cx, 42 * s, cw, 96 * s, c["panel"])
        win.text(cx + 12 * s, 50 * s, title, win.f(), c["text"])
        win.text(cx + 12 * s, 72 * s, figure, win.f(12, "bold"), c["text"])
        win.text(cx + 12 * s, 112 * s, note, win.f(-2), c["caption"])
    # Calendar chips: white text on colours.
    yy = 154 * s
    win.text(12 * s, yy, "Calendar", win.f(1, "bold"), c["text"])
    yy += 28 * s
    chip_x = 12 * s
    for label, colour in zip(("Meeting", "Review", "Lunch", "Standup"), c["chips"]):
        f = win.f(-1)
        cwid = f.measure(label) + 16 * s
        win.rect(chip_x, yy, cwid, f.metrics("linespace") + 8 * s, colour)
        win.text(chip_x + 8 * s, yy + 4 * s, label, f, "#ffffff")
        chip_x += cwid + 10 * s
    yy += 44 * s
    win.text(12 * s, yy, "Requests", win.f(1, "bold"), c["text"])
    yy += 30 * s
    for who, what in (("Jonas", "Holiday in August"), ("Petra", "New laptop"), ("Karel", "Conference travel")):
        win.text(12 * s, yy + 6 * s, who + ": " + what, win.f(), c["text"])
        bx = w - 220 * s
        bx += win.button(bx, yy, "Approve", "good", pad=10) + 8 * s
        win.button(bx, yy, "Reject", "bad", pad=10)
        yy += win.f().metrics("linespace") + 22 * s
    win.text(12 * s, h - 26 * s, "Updated five minutes ago", win.f(-2), c["caption"])


def files(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "Files - Documents")
    c, s = sc.c, sc.s
    yy = 40 * s
    bx = 12 * s
    for label, kind in (("Open", "accent"), ("Rename", "outline"), ("Delete", "outline")):
        bx += win.button(bx, yy, label, kind) + 8 * s
    win.text(bx + 20 * s, yy + 6 * s, "Home / Documents / Projects", win.f(-1), c["caption"])
    yy += win.f().metrics("linespace") + 26 * s
    hdr_h = win.f().metrics("linespace") + 8 * s
    win.rect(0, yy, w, hdr_h, c["panel"])
    cols = [12, 230, 330, 470]
    for name, cx in zip(("Name", "Size", "Modified", "Type"), cols):
        win.text(cx * s, yy + hdr_h // 2, name, win.f(-1, "bold"), c["caption"] if sc.theme == "dark" else c["text"],
                 anchor="w")
    win.rows(0, yy + hdr_h, w, [
        ["report.pdf", "2 MB", "Yesterday", "Document"],
        ["budget.xlsx", "88 kB", "Monday", "Spreadsheet"],
        ["photos", "14 items", "Today", "Folder"],
        ["notes.txt", "4 kB", "March", "Text"],
        ["backup.tar", "1 GB", "January", "Archive"],
    ], 2, cols)
    win.text(12 * s, h - 26 * s, "5 items, 3 GB free", win.f(-2), c["caption"])


def editor(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "main.py - Editor")
    c, s = sc.c, sc.s
    tab_h = win.f().metrics("linespace") + 10 * s
    tx = 0
    for i, name in enumerate(("main.py", "config.yaml", "README")):
        f = win.f(-1)
        tw = f.measure(name) + 24 * s
        win.rect(tx, 30 * s, tw, tab_h, c["bg"] if i == 0 else c["panel"])
        win.text(tx + 12 * s, 30 * s + tab_h // 2, name, f, c["text"] if i == 0 else c["caption"], anchor="w")
        tx += tw
    code = ("import json\n\ndef load_settings(path):\n    \"\"\"Read the settings file.\"\"\"\n"
            "    with open(path) as handle:\n        return json.load(handle)\n\n"
            "class Window:\n    def render(self, canvas):\n        return canvas.draw(self.title)\n")
    keyword = "#cf8e6d" if sc.theme == "dark" else "#0033b3"
    win.text_widget(0, 30 * s + tab_h, w, h - 30 * s - 2 * tab_h, code, win.f(), c["text"], c["bg"],
                    tags=(("import", keyword), ("def", keyword), ("class", keyword), ("return", keyword),
                          ("with", keyword)))
    win.rect(0, h - tab_h, w, tab_h, c["accent"])
    win.text(10 * s, h - tab_h // 2, "Ready  Line 4, Column 12  Python", win.f(-2), "#ffffff", anchor="w")


def print_dialog(sc, x, y, w, h):
    win = Window(sc, x, y, w, h, "Print")
    c, s = sc.c, sc.s
    yy = 46 * s
    for label, value in (("Printer", "Office LaserJet"), ("Copies", "2"), ("Pages", "All")):
        win.text(20 * s, yy + 5 * s, label, win.f(), c["text"])
        fh = win.f().metrics("linespace") + 10 * s
        win.rect(130 * s, yy, 220 * s, fh, c["bg"], outline=c["line"])
        win.text(138 * s, yy + 5 * s, value, win.f(), c["text"])
        yy += fh + 12 * s
    win.text(20 * s, yy, "Orientation", win.f(0, "bold"), c["text"])
    yy += 28 * s
    for i, label in enumerate(("Portrait", "Landscape")):
        win.cv.create_oval(20 * s, yy + 3 * s, 32 * s, yy + 15 * s, outline=c["line"],
                           fill=c["accent"] if i == 0 else c["bg"], width=s)
        win.text(40 * s, yy, label, win.f(), c["text"])
        yy += 26 * s
    win.text(20 * s, yy + 6 * s, "The printer is ready", win.f(-2), c["caption"])
    bh = win.f().metrics("linespace") + 12 * s
    by = h - bh - 16 * s
    bx = 20 * s
    bx += win.button(bx, by, "Preview", "outline") + 8 * s
    bx += win.button(bx, by, "Cancel", "plain") + 8 * s
    win.button(bx, by, "Print", "accent")


LAYOUTS = {"mail": mail, "settings": settings, "dashboard": dashboard, "files": files, "editor": editor,
           "print": print_dialog}


def main():
    sc = Screen(sys.argv[1:])
    s = sc.s
    n = len(sc.layouts)
    margin = 20 * s
    each = (sc.w - margin * (n + 1)) // n
    for i, name in enumerate(sc.layouts):
        LAYOUTS[name](sc, margin + i * (each + margin), margin, each, sc.h - 2 * margin)
    sc.root.update()
    sc.root.after(600, lambda: finish(sc))
    sc.root.mainloop()


def finish(sc):
    sc.root.update_idletasks()
    for t, x, y in sc.texts:
        t.configure(state="normal")
        for lineno in range(1, int(t.index("end-1c").split(".")[0]) + 1):
            line = t.get("%d.0" % lineno, "%d.end" % lineno)
            for m in WORD.finditer(line):
                first = t.bbox("%d.%d" % (lineno, m.start()))
                last = t.bbox("%d.%d" % (lineno, m.end() - 1))
                if first is None or last is None or last[1] != first[1]:
                    continue  # not shown whole on one line
                sc.truth.append((m.group(), x + first[0], y + first[1], last[0] + last[2] - first[0], first[3]))
        t.configure(state="disabled")
    png = "%s/%s.png" % (sc.out, sc.name)
    subprocess.run(["import", "-window", "root", png], check=True)
    with open(sc.out + "/truth.tsv", "a") as out:
        for word, x, y, w, h in sc.truth:
            out.write("\t".join(str(v) for v in (sc.name, sc.size, sc.family.replace(" ", "-"), sc.px, sc.theme,
                                                 sc.rendering, word, x, y, w, h)) + "\n")
    sc.root.destroy()


if __name__ == "__main__":
    main()
