// SPDX-License-Identifier: Apache-2.0
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.Rectangle;
import java.awt.font.TextLayout;
import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.lang.management.MemoryMXBean;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.function.Supplier;
import java.util.stream.Stream;

import javax.imageio.ImageIO;

import vostrel.Match;
import vostrel.ScreenMatchProxy;

/**
 * Calls the natives of vostrel.ScreenMatchProxy on this JVM, as the Java
 * application does. One case per run: java JniBridgeTest CASE. A failed check
 * prints FAIL and exits with status 1.
 */
public class JniBridgeTest {
    static Path dir;

    static void check(boolean ok, String what) {
        CaseRun.check(ok, what);
    }

    public static void main(String[] args) throws Exception {
        CaseRun.requireCase(args, "JniBridgeTest");
        dir = Files.createTempDirectory("jni-bridge-");
        CaseRun.run("jni", args[0], dir, () -> {
            switch (args[0]) {
                case "match": testFiveCopies(); break;
                case "many": testManyResults(); break;
                case "nothing": testFindsNothing(); break;
                case "nulls": testNullArguments(); break;
                case "ocr": testOcrWord(); break;
                case "diff": testDiff(); break;
                case "diff-symlink": testDiffDoesNotFollowLinks(); break;
                case "diff-taken": testDiffNameTaken(); break;
                case "diff-to-path": testDiffToPath(); break;
                case "diff-rule": testDiffOutputRule(); break;
                case "diff-threads": testDiffOnThreads(); break;
                case "ocr-threads": testOcrOnThreads(); break;
                case "lines": testWholeLines(); break;
                case "utf8": testPathsOutsideTheBmp(); break;
                case "leak": testNoLeak(); break;
                // Helpers run in a child JVM whose standard output the parent reads.
                case "child-diff":
                    if (args.length > 3) childDiff(args[1], args[2], args[3]); else childDiff(args[1], args[2]);
                    break;
                case "child-diff-memory": childDiffInMemory(args[1], args[2], args[3]); break;
                case "child-diff-threads": childDiffThreads(args[1], args[2], Integer.parseInt(args[3])); break;
                case "child-ocr": childOcr(args[1], args[2]); break;
                case "child-loop": childLoop(args[1]); break;
                default: throw new IllegalArgumentException("unknown case " + args[0]);
            }
        });
    }

    // ---- images -----------------------------------------------------------

    /** A busy, deterministic target picture: coloured cells and a frame. */
    static BufferedImage target(int w, int h, long seed) {
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = img.createGraphics();
        Random r = new Random(seed);
        for (int y = 0; y < h; y += 6)
            for (int x = 0; x < w; x += 6) {
                g.setColor(new Color(r.nextInt(256), r.nextInt(256), r.nextInt(256)));
                g.fillRect(x, y, 6, 6);
            }
        g.setColor(Color.BLACK);
        g.drawRect(0, 0, w - 1, h - 1);
        g.dispose();
        return img;
    }

    /** A soft gradient "desktop" with the target pasted at the given places. */
    static BufferedImage screen(int w, int h, BufferedImage t, int[][] places) {
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                img.setRGB(x, y, new Color(60 + x * 120 / w, 90 + y * 100 / h, 170).getRGB());
        Graphics2D g = img.createGraphics();
        for (int[] p : places) g.drawImage(t, p[0], p[1], null);
        g.dispose();
        return img;
    }

    static String write(BufferedImage img, String name) throws IOException {
        File f = dir.resolve(name).toFile();
        check(ImageIO.write(img, "png", f), "ImageIO writes " + name);
        return f.getPath();
    }

    // ---- template search --------------------------------------------------

    static final int[][] FIVE = {{20, 20}, {200, 30}, {90, 150}, {300, 180}, {30, 230}};

    static void testFiveCopies() throws IOException {
        BufferedImage t = target(48, 30, 7);
        String targetPath = write(t, "target.png");
        // A String object of its own, so that identity with parent means the
        // native handed back exactly what it was given.
        String screenPath = new String(write(screen(400, 300, t, FIVE), "screen.png"));
        Match[] found = ScreenMatchProxy.screenMatch(targetPath, screenPath, 0.9, 3);
        check(found != null, "screenMatch returns an array");
        check(found.length == 3, "n = 3 limits five copies to three, got " + found.length);
        for (int i = 0; i < found.length; i++) {
            Match m = found[i];
            check(m != null, "slot " + i + " is filled");
            check(m.w == 48 && m.h == 30, "w/h of the target: " + m);
            check(m.parent == screenPath, "parent is the very screen string: " + m);
            check(m.score > 0.99, "exact copy scores 1: " + m);
            check(isOneOf(m, FIVE), "lies on a copy: " + m);
            if (i > 0) check(found[i - 1].score >= m.score, "descending scores at " + i);
            for (int j = 0; j < i; j++) check(found[j] != m, "distinct objects");
        }
        check(found[0].toString().startsWith("Match[x=" + found[0].x + ", y=" + found[0].y + ", w=48, h=30"),
                "readable toString: " + found[0]);
    }

    static boolean isOneOf(Match m, int[][] places) {
        for (int[] p : places) if (m.x == p[0] && m.y == p[1]) return true;
        return false;
    }

    /** More results than the JVM's initial local reference capacity (run under -Xcheck:jni). */
    static void testManyResults() throws IOException {
        BufferedImage t = target(30, 24, 11);
        List<int[]> places = new ArrayList<>();
        for (int row = 0; row < 6; row++)
            for (int col = 0; col < 7; col++) places.add(new int[] {10 + col * 50, 10 + row * 40});
        int[][] p = places.toArray(new int[0][]);
        String targetPath = write(t, "target.png");
        String screenPath = write(screen(370, 250, t, p), "screen.png");
        Match[] found = ScreenMatchProxy.screenMatch(targetPath, screenPath, 0.9, -1);
        check(found.length == p.length, "all " + p.length + " copies, got " + found.length);
        for (Match m : found) check(isOneOf(m, p) && m.parent == screenPath, "copy " + m);
    }

    static void testFindsNothing() throws IOException {
        BufferedImage t = target(48, 30, 7);
        String targetPath = write(t, "target.png");
        String withCopies = write(screen(400, 300, t, FIVE), "screen.png");
        String without = write(screen(400, 300, t, new int[0][]), "empty.png");
        String tiny = write(target(20, 20, 3), "tiny.png");
        String missing = dir.resolve("missing.png").toString();
        Object[][] cases = {
                {"target not on the screen", targetPath, without, 0.9, 3},
                {"screen file missing", targetPath, missing, 0.9, 3},
                {"target file missing", missing, withCopies, 0.9, 3},
                {"target larger than the screen", withCopies, tiny, 0.9, 3},
                {"n = 0", targetPath, withCopies, 0.9, 0},
                {"threshold above any score", targetPath, withCopies, 2.5, 3},
        };
        for (Object[] c : cases) {
            Match[] found = ScreenMatchProxy.screenMatch((String) c[1], (String) c[2], (Double) c[3], (Integer) c[4]);
            check(found != null && found.length == 0, c[0] + ": length-0 array, got "
                    + (found == null ? "null" : Arrays.toString(found)));
        }
    }

    // ---- null arguments ---------------------------------------------------

    static void testNullArguments() throws IOException {
        String s = write(target(48, 30, 7), "some.png");
        List<Supplier<Match[]>> calls = List.of(
                () -> ScreenMatchProxy.screenMatch(null, s, 0.9, 3),
                () -> ScreenMatchProxy.screenMatch(s, null, 0.9, 3),
                () -> ScreenMatchProxy.screenMatch((String) null, null, 0.9, 3),
                () -> ScreenMatchProxy.screenMatchByOCR(null, s, 1, 3),
                () -> ScreenMatchProxy.screenMatchByOCR("File", (String) null, 1, 3),
                () -> ScreenMatchProxy.screenDiff(null, s),
                () -> ScreenMatchProxy.screenDiff(s, null),
                () -> ScreenMatchProxy.screenDiff(null, null));
        int i = 0;
        for (Supplier<Match[]> call : calls) {
            Match[] found = call.get();
            check(found != null && found.length == 0, "null argument case " + i + ": length-0 array");
            i++;
        }
    }

    // ---- text search ------------------------------------------------------

    static void testOcrWord() throws Exception {
        BufferedImage img = new BufferedImage(420, 120, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = img.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, img.getWidth(), img.getHeight());
        g.setColor(Color.BLACK);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        Font font = new Font(Font.SANS_SERIF, Font.PLAIN, 28);
        g.setFont(font);
        g.drawString("Cancel", 30, 70);
        g.drawString("Submit", 230, 70);
        Rectangle word = new TextLayout("Submit", font, g.getFontRenderContext()).getPixelBounds(null, 230, 70);
        g.dispose();
        String screenPath = write(img, "words.png");

        String text = new String("Submit");
        Match[] found = ScreenMatchProxy.screenMatchByOCR(text, screenPath, 1, 3);
        check(found != null && found.length >= 1, "the word is found, got "
                + (found == null ? "null" : found.length));
        Match m = found[0];
        System.out.println("text search: " + m + ", word drawn at " + word);
        check(m.parent == screenPath, "parent is the very screen string: " + m);
        check(m.score >= 5, "a word read exactly gathers about one vote per letter: " + m);
        Rectangle got = new Rectangle(m.x, m.y, m.w, m.h);
        check(got.intersects(word) && Math.abs(m.x - word.x) <= 4 && Math.abs(m.w - word.width) <= 6,
                "rectangle " + got + " lies on the word " + word);
        for (int i = 1; i < found.length; i++) check(found[i - 1].score >= found[i].score, "best first");

        // No letter of it occurs on the screen, so no vote is cast.
        check(ScreenMatchProxy.screenMatchByOCR("Howdy", screenPath, 1, 3).length == 0, "absent word: empty");

        // The text search opens with the same progress line as the template search.
        List<String> out = runChild("child-ocr", "Cancel", screenPath);
        check(out.contains("[JNI] Run screenMatch: Cancel " + screenPath), "progress line printed: " + out);
    }

    static void childOcr(String text, String screenPath) {
        Match[] found = ScreenMatchProxy.screenMatchByOCR(text, screenPath, 1, 1);
        System.out.println("child found " + found.length);
    }

    // ---- screen diff ------------------------------------------------------

    /** Two screens differing in two blocks: columns 12-16 x rows 10-13 and 100-129 x 60-89. */
    static String[] diffPair() throws IOException {
        BufferedImage a = screen(200, 150, target(10, 10, 1), new int[0][]);
        BufferedImage b = screen(200, 150, target(10, 10, 1), new int[0][]);
        Graphics2D g = b.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(12, 10, 5, 4);
        g.setColor(Color.BLACK);
        g.fillRect(100, 60, 30, 30);
        g.dispose();
        return new String[] {write(a, "before.png"), write(b, "after.png")};
    }

    static void testDiff() throws Exception {
        String[] p = diffPair();
        Match[] found = ScreenMatchProxy.screenDiff(p[0], p[1]);
        Arrays.sort(found, Comparator.comparingInt((Match m) -> m.x));
        check(found.length == 2, "two regions, got " + Arrays.toString(found));
        // A block grows by the dilation and moves up and left by the closing.
        int[][] expected = {{9, 7, 6, 5}, {97, 57, 31, 31}};
        for (int i = 0; i < 2; i++) {
            Match m = found[i];
            check(m.x == expected[i][0] && m.y == expected[i][1] && m.w == expected[i][2] && m.h == expected[i][3],
                    "region " + i + " " + m);
            check(m.score == 0.0, "score 0.0: " + m);
            check(m.parent == null, "parent null: " + m);
        }
        check(ScreenMatchProxy.screenDiff(p[0], p[0]).length == 0, "identical screens: no region");
        check(ScreenMatchProxy.screenDiff(p[0], dir.resolve("missing.png").toString()).length == 0,
                "missing second image: no region");

        // The difference image is announced on standard output and exists.
        List<String> out = runChild("child-diff", p[0], p[1]);
        check(out.contains("[JNI] Run screenDiff: " + p[0] + " " + p[1]), "progress line: " + out);
        String announced = null;
        for (String line : out)
            if (line.startsWith("[JNI] Diff output: ")) announced = line.substring("[JNI] Diff output: ".length());
        check(announced != null && announced.matches("/tmp/diff-[0-9]+\\.png"), "output line: " + out);
        Path image = Paths.get(announced);
        check(Files.isRegularFile(image, LinkOption.NOFOLLOW_LINKS), announced + " is a regular file");
        BufferedImage written = ImageIO.read(image.toFile());
        check(written != null && written.getWidth() == 200 && written.getHeight() == 150,
                announced + " is the annotated 200 x 150 screen");
        check(noTempLeft(), "no temporary diff file is left in /tmp");
        Files.deleteIfExists(image);
    }

    static void childDiff(String first, String second) {
        Match[] found = ScreenMatchProxy.screenDiff(first, second);
        System.out.println("child found " + found.length);
    }

    /** With "null" for the output path: no image. */
    static void childDiff(String first, String second, String output) {
        Match[] found = ScreenMatchProxy.screenDiff(first, second, output.equals("null") ? null : output);
        System.out.println("child found " + found.length);
    }

    /** A link planted at the predictable name must be replaced, not written through. */
    static void testDiffDoesNotFollowLinks() throws Exception {
        String[] p = diffPair();
        Path victim = dir.resolve("precious.txt");
        byte[] content = "the user's own file\n".getBytes(StandardCharsets.UTF_8);
        Files.write(victim, content);
        long now = System.currentTimeMillis() / 1000;
        List<Path> planted = new ArrayList<>();
        for (long t = now - 1; t <= now + 10; t++) {
            Path link = Paths.get("/tmp/diff-" + t + ".png");
            Files.deleteIfExists(link);
            Files.createSymbolicLink(link, victim);
            planted.add(link);
        }
        long before = System.currentTimeMillis() / 1000;
        long after = before;
        try {
            Match[] found = ScreenMatchProxy.screenDiff(p[0], p[1]);
            after = System.currentTimeMillis() / 1000;
            check(found.length == 2, "the diff still works");
            check(Arrays.equals(Files.readAllBytes(victim), content), "the link target is untouched");
            boolean replaced = false;
            for (long t = before; t <= after; t++) {
                Path out = Paths.get("/tmp/diff-" + t + ".png");
                if (Files.isRegularFile(out, LinkOption.NOFOLLOW_LINKS) && ImageIO.read(out.toFile()) != null)
                    replaced = true;
            }
            check(replaced, "the difference image replaced the link");
            check(noTempLeft(), "no temporary diff file is left in /tmp");
        } finally {
            // Our links, and the image our call left in place of one of them.
            for (Path link : planted)
                if (Files.isSymbolicLink(link) && Files.readSymbolicLink(link).equals(victim)) Files.delete(link);
            for (long t = before; t <= after; t++) Files.deleteIfExists(Paths.get("/tmp/diff-" + t + ".png"));
        }
    }

    /**
     * The predictable name is taken by something the rename cannot replace
     * (here a folder; in a shared /tmp also another user's file): nothing is
     * announced, standard error says why, and the regions still come back.
     */
    static void testDiffNameTaken() throws Exception {
        String[] p = diffPair();
        long now = System.currentTimeMillis() / 1000;
        List<Path> taken = new ArrayList<>();
        for (long t = now - 1; t <= now + 30; t++) {
            Path folder = Paths.get("/tmp/diff-" + t + ".png");
            Files.createDirectories(folder);
            taken.add(folder);
        }
        try {
            Child c = runChildBoth("child-diff", p[0], p[1]);
            check(c.out.contains("child found 2"), "the regions still come back: " + c.out);
            check(c.out.stream().noneMatch(l -> l.startsWith("[JNI] Diff output: ")),
                    "no difference image is announced: " + c.out);
            check(c.err.matches("(?s).*\\[JNI\\] screenDiff: no difference image at /tmp/diff-[0-9]+\\.png: "
                    + "cannot replace it: Is a directory\n.*"), "standard error says why: " + c.err);
            for (Path folder : taken) check(Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS), folder + " untouched");
            check(noTempLeft(), "no temporary diff file is left in /tmp");
        } finally {
            for (Path folder : taken) Files.deleteIfExists(folder);
        }
    }

    /** The caller's own output path, and null for no image. */
    static void testDiffToPath() throws Exception {
        String[] p = diffPair();
        Path out = dir.resolve("mine.png");
        Child c = runChildBoth("child-diff", p[0], p[1], out.toString());
        check(c.out.contains("child found 2"), "two regions: " + c.out);
        check(c.out.contains("[JNI] Diff output: " + out), "the caller's path is announced: " + c.out);
        BufferedImage written = ImageIO.read(out.toFile());
        check(written != null && written.getWidth() == 200 && written.getHeight() == 150,
                out + " is the annotated 200 x 150 screen");
        check(Files.getPosixFilePermissions(out).equals(java.nio.file.attribute.PosixFilePermissions.fromString("rw-------")),
                "readable by its owner only: " + Files.getPosixFilePermissions(out));
        check(c.err.isEmpty(), "nothing on standard error: " + c.err);

        // A planted link at the caller's path is replaced, not written through.
        Path victim = dir.resolve("victim.txt");
        Files.writeString(victim, "keep");
        Path link = dir.resolve("link.png");
        Files.createSymbolicLink(link, victim);
        check(ScreenMatchProxy.screenDiff(p[0], p[1], link.toString()).length == 2, "two regions through a link");
        check(Files.readString(victim).equals("keep") && !Files.isSymbolicLink(link), "the link was replaced");

        // No image: nothing written, nothing announced.
        Path folder = Files.createDirectory(dir.resolve("folder.png"));
        c = runChildBoth("child-diff", p[0], p[1], "null");
        check(c.out.contains("child found 2"), "regions without an image: " + c.out);
        check(c.out.stream().noneMatch(l -> l.startsWith("[JNI] Diff output: ")), "no image announced: " + c.out);
        check(c.err.isEmpty(), "nothing on standard error: " + c.err);
        check(noTempLeft(), "no difference image in /tmp");

        // A folder at the path: not announced, said why, left alone.
        c = runChildBoth("child-diff", p[0], p[1], folder.toString());
        check(c.out.contains("child found 2"), "regions despite the folder: " + c.out);
        check(c.out.stream().noneMatch(l -> l.startsWith("[JNI] Diff output: ")), "nothing announced: " + c.out);
        check(c.err.equals("[JNI] screenDiff: no difference image at " + folder + ": cannot replace it: Is a directory\n"),
                "standard error says why: " + c.err);
        try (Stream<Path> left = Files.list(dir)) {
            List<String> names = left.map(f -> f.getFileName().toString()).sorted().toList();
            check(names.equals(List.of("after.png", "before.png", "folder.png", "link.png", "mine.png", "victim.txt")),
                    "no temporary file left beside the path: " + names);
        }
    }

    /** The in-memory form on the two files as ImageIO reads them; "null" for no image. */
    static void childDiffInMemory(String first, String second, String output) throws IOException {
        Match[] found = ScreenMatchProxy.screenDiff(ImageIO.read(new File(first)), ImageIO.read(new File(second)),
                output.equals("null") ? null : output);
        System.out.println("child found " + found.length);
    }

    /**
     * One output rule for the file and the in-memory screenDiff: the picture
     * readable by its owner only, and when none is written, the same line on
     * standard error saying why. (The in-memory form prints no progress
     * lines, so it announces nothing on standard output.)
     */
    static void testDiffOutputRule() throws Exception {
        String[] p = diffPair();
        Path folder = Files.createDirectory(dir.resolve("taken.png"));
        for (String form : new String[] {"child-diff", "child-diff-memory"}) {
            Path out = dir.resolve(form + ".png");
            Child c = runChildBoth(form, p[0], p[1], out.toString());
            check(c.out.contains("child found 2"), form + ": two regions: " + c.out);
            check(Files.getPosixFilePermissions(out).equals(
                            java.nio.file.attribute.PosixFilePermissions.fromString("rw-------")),
                    form + ": readable by its owner only: " + Files.getPosixFilePermissions(out));
            check(c.err.isEmpty(), form + ": nothing on standard error: " + c.err);
            check(c.out.contains("[JNI] Diff output: " + out) == form.equals("child-diff"),
                    form + ": announced by the file form only: " + c.out);

            // Nothing to mark: no picture, and standard error says so.
            Path none = dir.resolve(form + "-none.png");
            c = runChildBoth(form, p[0], p[0], none.toString());
            check(c.out.contains("child found 0"), form + ": no region: " + c.out);
            check(!Files.exists(none, LinkOption.NOFOLLOW_LINKS), form + ": nothing written");
            check(c.err.equals("[JNI] screenDiff: no difference image at " + none
                            + ": nothing was written (no change to mark, or the images were not compared)\n"),
                    form + ": standard error says why: " + c.err);

            // A name the rename cannot replace.
            c = runChildBoth(form, p[0], p[1], folder.toString());
            check(c.out.contains("child found 2"), form + ": regions despite the folder: " + c.out);
            check(c.err.equals("[JNI] screenDiff: no difference image at " + folder
                            + ": cannot replace it: Is a directory\n"),
                    form + ": standard error says why: " + c.err);
            check(Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS), form + ": the folder is left alone");
        }
        try (Stream<Path> left = Files.list(dir)) {
            List<String> names = left.map(f -> f.getFileName().toString()).sorted().toList();
            check(names.equals(List.of("after.png", "before.png", "child-diff-memory.png", "child-diff.png",
                    "taken.png")), "no temporary file left: " + names);
        }
    }

    /** Eight threads, each diffing its own pair into its own path, again and again. */
    /**
     * Text searches on several threads at once, each on its own screen and
     * word, from files and from memory: every call gets what it gets alone
     * (the library lets one recognition run at a time).
     */
    static void testOcrOnThreads() throws Exception {
        final String[] words = {"Cancel", "Submit", "Delete", "Return"};
        final int threads = words.length;
        final BufferedImage[] screens = new BufferedImage[threads];
        final String[] paths = new String[threads];
        final String[] alone = new String[threads];
        for (int i = 0; i < threads; i++) {
            BufferedImage img = new BufferedImage(360, 100, BufferedImage.TYPE_3BYTE_BGR);
            Graphics2D g = img.createGraphics();
            g.setColor(Color.WHITE);
            g.fillRect(0, 0, img.getWidth(), img.getHeight());
            g.setColor(Color.BLACK);
            g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 28));
            g.drawString("Open", 20, 60);
            g.drawString(words[i], 120 + 30 * i, 60);
            g.dispose();
            screens[i] = img;
            paths[i] = write(img, "ocr-thread-" + i + ".png");
            Match[] found = ScreenMatchProxy.screenMatchByOCR(words[i], paths[i], 4, 2);
            alone[i] = places(found);
            check(found.length == 1, "alone, " + words[i] + " is found once: " + alone[i]);
            check(alone[i].equals(places(ScreenMatchProxy.screenMatchByOCR(words[i], img, 4, 2))),
                  "alone, the file and the image in memory agree for " + words[i]);
        }
        List<String> wrong = java.util.Collections.synchronizedList(new ArrayList<>());
        List<Thread> workers = new ArrayList<>();
        final java.util.concurrent.CountDownLatch start = new java.util.concurrent.CountDownLatch(1);
        for (int i = 0; i < threads; i++) {
            final int k = i;
            Thread t = new Thread(() -> {
                try {
                    start.await();
                    for (int round = 0; round < 2; round++) {
                        String file = places(ScreenMatchProxy.screenMatchByOCR(words[k], paths[k], 4, 2));
                        String memory = places(ScreenMatchProxy.screenMatchByOCR(words[k], screens[k], 4, 2));
                        if (!file.equals(alone[k])) wrong.add(words[k] + " from the file, round " + round + ": " + file);
                        if (!memory.equals(alone[k])) wrong.add(words[k] + " in memory, round " + round + ": " + memory);
                    }
                } catch (InterruptedException e) {
                    wrong.add(words[k] + ": interrupted");
                }
            });
            workers.add(t);
            t.start();
        }
        start.countDown();
        for (Thread t : workers) t.join();
        check(wrong.isEmpty(), "every concurrent text search gets its result alone: " + wrong);
    }

    /** The rectangles and scores of a result, parents left out. */
    static String places(Match[] found) {
        StringBuilder b = new StringBuilder();
        for (Match m : found) b.append(m.x).append(',').append(m.y).append(',').append(m.w).append(',').append(m.h)
                               .append(' ').append(m.score).append("; ");
        return b.toString();
    }

    static void testDiffOnThreads() throws Exception {
        final int threads = 8;
        String before = diffPair()[0];
        String[] seconds = new String[threads];
        BufferedImage[] expected = new BufferedImage[threads];
        for (int i = 0; i < threads; i++) {
            BufferedImage b = ImageIO.read(new File(before));
            Graphics2D g = b.createGraphics();
            g.setColor(Color.BLACK);
            g.fillRect(10 + 20 * i, 20 + 10 * i, 12, 12);
            g.dispose();
            seconds[i] = write(b, "after-" + i + ".png");
            Path ref = dir.resolve("ref-" + i + ".png");
            check(ScreenMatchProxy.screenDiff(before, seconds[i], ref.toString()).length == 1, "one region " + i);
            expected[i] = ImageIO.read(ref.toFile());
        }
        List<String> wrong = java.util.Collections.synchronizedList(new ArrayList<>());
        List<Thread> workers = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            final int k = i;
            Thread t = new Thread(() -> {
                Path out = dir.resolve("out-" + k + ".png");
                for (int round = 0; round < 20; round++) {
                    try {
                        Match[] found = ScreenMatchProxy.screenDiff(before, seconds[k], out.toString());
                        BufferedImage img = ImageIO.read(out.toFile());
                        if (found.length != 1 || img == null || !samePixels(img, expected[k]))
                            wrong.add("thread " + k + " round " + round);
                        Files.delete(out);
                    } catch (IOException e) {
                        wrong.add("thread " + k + " round " + round + ": " + e);
                    }
                }
            });
            workers.add(t);
            t.start();
        }
        for (Thread t : workers) t.join();
        check(wrong.isEmpty(), "every caller finds its own picture under its own path: " + wrong);
    }

    /**
     * Sixteen threads diffing at once, in a child JVM whose standard output is
     * read back: every line must be one of the lines the call prints, whole.
     */
    static void testWholeLines() throws Exception {
        String[] p = diffPair();
        Child c = runChildBoth("child-diff-threads", p[0], p[1], "16");
        String run = "[JNI] Run screenDiff: " + p[0] + " " + p[1];
        List<String> broken = new ArrayList<>();
        int announced = 0;
        for (String line : c.out) {
            if (line.startsWith("[JNI] Diff output: /tmp/diff-") && line.matches("\\[JNI\\] Diff output: /tmp/diff-[0-9]+\\.png"))
                announced++;
            else if (!(line.equals(run) || line.equals("Found 2 diff regions.") || line.matches("\\([0-9]+,[0-9]+\\)-\\([0-9]+,[0-9]+\\)")
                    || line.equals("child threads done") || line.startsWith("jni child-diff-threads: ")))
                broken.add(line);
        }
        check(broken.isEmpty(), broken.size() + " of " + c.out.size() + " lines broken or mixed, such as "
                + broken.subList(0, Math.min(5, broken.size())));
        check(announced == 16 * 40, "every call announced its picture on a line of its own: " + announced);
        check(c.err.isEmpty(), "nothing on standard error: " + c.err);
    }

    static void childDiffThreads(String first, String second, int threads) throws Exception {
        List<Thread> workers = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> {
                for (int round = 0; round < 40; round++) ScreenMatchProxy.screenDiff(first, second);
            });
            workers.add(t);
            t.start();
        }
        for (Thread t : workers) t.join();
        System.out.println("child threads done");
    }

    /** File names with a character outside the Basic Multilingual Plane. */
    static void testPathsOutsideTheBmp() throws Exception {
        check("UTF-8".equals(System.getProperty("sun.jnu.encoding")),
                "the JVM spells file names in UTF-8 (run under a UTF-8 locale): " + System.getProperty("sun.jnu.encoding"));
        BufferedImage t = target(48, 30, 7);
        String targetPath = write(t, "target-\uD83D\uDE00.png");
        String screenPath = write(screen(400, 300, t, FIVE), "emoji-\uD83D\uDE00.png");
        check(ScreenMatchProxy.screenMatch(targetPath, screenPath, 0.9, 5).length == 5, "five matches on emoji-\uD83D\uDE00.png");
        String[] p = diffPair();
        Path a = Files.copy(Paths.get(p[0]), dir.resolve("vorher-\uD834\uDD1E.png"));
        Path b = Files.copy(Paths.get(p[1]), dir.resolve("nachher-\uD834\uDD1E.png"));
        Path out = dir.resolve("diff-\uD83D\uDE00.png");
        check(ScreenMatchProxy.screenDiff(a.toString(), b.toString(), out.toString()).length == 2, "two regions");
        check(ImageIO.read(out.toFile()) != null, "the difference image is under its emoji name");
    }

    record Child(List<String> out, String err) {}

    /** Runs a child case and returns its standard output lines and standard error. */
    static Child runChildBoth(String... args) throws Exception {
        Path err = Files.createTempFile("jni-child-", ".err");
        try {
            Process child = childProcess(args).redirectError(err.toFile()).start();
            List<String> lines = new ArrayList<>();
            try (BufferedReader r = new BufferedReader(new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = r.readLine()) != null; ) lines.add(line);
            }
            int status = child.waitFor();
            check(status == 0, "child " + args[0] + " exits with 0, got " + status);
            return new Child(lines, Files.readString(err, StandardCharsets.UTF_8));
        } finally {
            Files.deleteIfExists(err);
        }
    }

    static boolean noTempLeft() throws IOException {
        try (Stream<Path> s = Files.list(Paths.get("/tmp"))) {
            return s.noneMatch(f -> f.getFileName().toString().matches("diff-[0-9]+\\..{6}\\.png"));
        }
    }

    // ---- memory -----------------------------------------------------------

    /**
     * Thousands of calls must leave the JVM heap and the process's resident
     * size where they were. The loop runs in a child JVM with a fixed,
     * pre-touched heap so that only native growth shows in VmRSS; its own
     * output (thousands of progress lines) is discarded.
     */
    static void testNoLeak() throws Exception {
        Path report = dir.resolve("report.txt");
        Process child = childProcess("child-loop", report.toString())
                .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.DISCARD)
                .start();
        int status = child.waitFor();
        String text = Files.exists(report) ? Files.readString(report) : "(no report)";
        System.out.print(text);
        check(status == 0, "child loop passed (status " + status + ")");
    }

    static void childLoop(String reportPath) throws Exception {
        BufferedImage t = target(48, 30, 7);
        String targetPath = write(t, "target.png");
        String screenPath = write(screen(400, 300, t, FIVE), "screen.png");
        String[] p = diffPair();
        // A long text per call: an unreleased copy of it would show at once.
        char[] filler = new char[64 * 1024];
        Arrays.fill(filler, 'x');
        String longMissing = dir.resolve(new String(filler)).toString();

        Runnable round = () -> {
            check(ScreenMatchProxy.screenMatch(targetPath, screenPath, 0.9, 5).length == 5, "five matches");
            check(ScreenMatchProxy.screenMatch(longMissing, screenPath, 0.9, 5).length == 0, "long missing");
            check(ScreenMatchProxy.screenDiff(p[0], p[1]).length == 2, "two regions");
        };
        for (int i = 0; i < 200; i++) round.run();
        long start = System.currentTimeMillis() / 1000;
        long rss0 = rssKb();
        long heap0 = usedHeap();
        final int rounds = 2000;
        for (int i = 0; i < rounds; i++) round.run();
        long rss1 = rssKb();
        long heap1 = usedHeap();
        String text = String.format("%d rounds: VmRSS %d kB -> %d kB (%+d kB), heap used %d kB -> %d kB (%+d kB)%n",
                rounds, rss0, rss1, rss1 - rss0, heap0 / 1024, heap1 / 1024, (heap1 - heap0) / 1024);
        Files.writeString(Paths.get(reportPath), text);
        cleanDiffOutputs(start - 60, p[0], p[1]);
        // A copy of the long text per call would be 2000 x 64 kB = 128 MB; a
        // leaked screen image far more.
        check(rss1 - rss0 < 24 * 1024, "VmRSS stays flat: " + text);
        check(heap1 - heap0 < 4 * 1024 * 1024, "heap stays flat: " + text);
    }

    static long usedHeap() {
        MemoryMXBean mem = ManagementFactory.getMemoryMXBean();
        for (int i = 0; i < 3; i++) System.gc();
        return mem.getHeapMemoryUsage().getUsed();
    }

    static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status")))
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        throw new IOException("no VmRSS in /proc/self/status");
    }

    /**
     * Removes the difference images this loop wrote (one name per second),
     * recognised by their content: the annotated copy of the loop's own second
     * screen. Images of other programs under those names stay.
     */
    static void cleanDiffOutputs(long since, String first, String second) throws IOException {
        long before = System.currentTimeMillis() / 1000;
        ScreenMatchProxy.screenDiff(first, second);
        long now = System.currentTimeMillis() / 1000;
        BufferedImage mine = null;
        for (long t = before; t <= now && mine == null; t++) mine = readImage(Paths.get("/tmp/diff-" + t + ".png"));
        if (mine == null) return;
        for (long t = since; t <= now; t++) {
            Path f = Paths.get("/tmp/diff-" + t + ".png");
            BufferedImage img = readImage(f);
            if (img != null && samePixels(img, mine)) Files.deleteIfExists(f);
        }
    }

    static BufferedImage readImage(Path f) throws IOException {
        if (!Files.isRegularFile(f, LinkOption.NOFOLLOW_LINKS)) return null;
        try {
            return ImageIO.read(f.toFile());
        } catch (IOException e) {
            return null;  // vanished or half-written by another program
        }
    }

    static boolean samePixels(BufferedImage a, BufferedImage b) {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
        for (int y = 0; y < a.getHeight(); y++)
            for (int x = 0; x < a.getWidth(); x++)
                if (a.getRGB(x, y) != b.getRGB(x, y)) return false;
        return true;
    }

    // ---- helpers ----------------------------------------------------------

    static ProcessBuilder childProcess(String... args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Djava.awt.headless=true");
        cmd.add("-Xcheck:jni");
        cmd.add("-Xms64m");
        cmd.add("-Xmx64m");
        cmd.add("-XX:+AlwaysPreTouch");
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add("JniBridgeTest");
        cmd.addAll(Arrays.asList(args));
        return new ProcessBuilder(cmd);
    }

    /** Runs a child case and returns its standard output lines. */
    static List<String> runChild(String... args) throws Exception {
        Process child = childProcess(args).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        List<String> lines = new ArrayList<>();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line; (line = r.readLine()) != null; ) lines.add(line);
        }
        int status = child.waitFor();
        for (String line : lines) System.out.println("  child: " + line);
        check(status == 0, "child " + args[0] + " exits with 0, got " + status);
        return lines;
    }
}
