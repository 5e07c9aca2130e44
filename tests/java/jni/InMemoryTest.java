// SPDX-License-Identifier: Apache-2.0
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.font.TextLayout;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.DataBufferByte;
import java.awt.image.DataBufferInt;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;

import javax.imageio.ImageIO;

import vostrel.Match;
import vostrel.ScreenMatchProxy;

/**
 * The BufferedImage forms of vostrel.ScreenMatchProxy against the file-path
 * natives: every raster layout, whole images and sub-images, must give the
 * very records (rectangles and scores) the file-path natives give for the
 * same pixels saved as PNG by ImageIO. One case per run: java InMemoryTest
 * CASE. A failed check prints FAIL and exits with status 1.
 */
public class InMemoryTest {
    static Path dir;

    static void check(boolean ok, String what) {
        CaseRun.check(ok, what);
    }

    public static void main(String[] args) throws Exception {
        CaseRun.requireCase(args, "InMemoryTest");
        dir = Files.createTempDirectory("jni-memory-");
        CaseRun.run("jni memory", args[0], dir, () -> {
            switch (args[0]) {
                case "match-types": testMatchTypes(); break;
                case "match-region": testMatchRegion(); break;
                case "ocr-types": testOcrTypes(); break;
                case "ocr-region": testOcrRegion(); break;
                case "diff-types": testDiffTypes(); break;
                case "buffer-offsets": testBufferOffsets(); break;
                case "leak": testNoLeak(); break;
                case "child-loop": childLoop(args[1]); break;
                default: throw new IllegalArgumentException("unknown case " + args[0]);
            }
        });
    }

    // ---- pictures in every layout -----------------------------------------

    /** A raster type, read in place or converted once by the library. */
    record Layout(String name, int type) {}

    static final Layout[] LAYOUTS = {
            new Layout("3BYTE_BGR", BufferedImage.TYPE_3BYTE_BGR),
            new Layout("INT_RGB", BufferedImage.TYPE_INT_RGB),
            new Layout("INT_ARGB", BufferedImage.TYPE_INT_ARGB),
            new Layout("4BYTE_ABGR", BufferedImage.TYPE_4BYTE_ABGR),
            new Layout("BYTE_GRAY", BufferedImage.TYPE_BYTE_GRAY),
            // converted once through getRGB
            new Layout("INT_BGR", BufferedImage.TYPE_INT_BGR),
            new Layout("BYTE_INDEXED", BufferedImage.TYPE_BYTE_INDEXED),
    };

    /** An image of the layout holding the ARGB pixels (alpha kept where the layout has it). */
    static BufferedImage inLayout(int type, int[] argb, int w, int h) {
        BufferedImage img = new BufferedImage(w, h, type);
        img.setRGB(0, 0, w, h, argb, 0, w);
        return img;
    }

    /**
     * The same pixels as a sub-image of a sub-image of a larger image of the
     * layout: its pixels start inside the parent's array, its rows are
     * longer than its width, and two translations add up.
     */
    static BufferedImage asSubimage(int type, int[] argb, int w, int h) {
        BufferedImage parent = new BufferedImage(w + 31, h + 13, type);
        int[] frame = new int[(w + 31) * (h + 13)];
        Arrays.fill(frame, 0xff10e040);
        parent.setRGB(0, 0, w + 31, h + 13, frame, 0, w + 31);
        parent.setRGB(17, 9, w, h, argb, 0, w);
        return parent.getSubimage(5, 3, w + 20, h + 8).getSubimage(12, 6, w, h);
    }

    static int[] pixels(BufferedImage img) {
        return img.getRGB(0, 0, img.getWidth(), img.getHeight(), null, 0, img.getWidth());
    }

    /** Every pixel's alpha replaced by random values: the searches must ignore it as the PNG decoder does. */
    static int[] withRandomAlpha(int[] argb, long seed) {
        Random r = new Random(seed);
        int[] out = argb.clone();
        for (int i = 0; i < out.length; i++) out[i] = (out[i] & 0xffffff) | (r.nextInt(256) << 24);
        return out;
    }

    static String write(BufferedImage img, String name) throws IOException {
        File f = dir.resolve(name).toFile();
        check(ImageIO.write(img, "png", f), "ImageIO writes " + name);
        return f.getPath();
    }

    /** The in-memory records must be the file records, field for field, with a null parent. */
    static void checkSame(String what, Match[] fromFile, Match[] inMemory) {
        check(inMemory != null && fromFile != null, what + ": arrays returned");
        check(inMemory.length == fromFile.length, what + ": " + inMemory.length + " results in memory, "
                + fromFile.length + " from the file: " + Arrays.toString(inMemory) + " / " + Arrays.toString(fromFile));
        for (int i = 0; i < fromFile.length; i++) {
            Match f = fromFile[i];
            Match m = inMemory[i];
            check(m.x == f.x && m.y == f.y && m.w == f.w && m.h == f.h && m.score == f.score,
                    what + ": result " + i + " in memory " + m + ", from the file " + f);
            check(m.parent == null, what + ": parent is null for images in memory: " + m);
        }
    }

    // ---- template search --------------------------------------------------

    static final int[][] EXACT = {{20, 20}, {230, 40}, {60, 170}};
    static final int[][] NOISY = {{160, 120}, {280, 180}};

    /**
     * A busy screen with the target pasted exactly three times and twice
     * with noise, so that a low threshold takes candidates of many scores.
     */
    static BufferedImage templateScreen(BufferedImage target) {
        BufferedImage screen = JniBridgeTest.screen(360, 240, target, EXACT);
        Random r = new Random(5);
        for (int[] p : NOISY)
            for (int y = 0; y < target.getHeight(); y++)
                for (int x = 0; x < target.getWidth(); x++) {
                    int c = target.getRGB(x, y);
                    int d = r.nextInt(61) - 30;
                    int red = clamp(((c >> 16) & 0xff) + d), green = clamp(((c >> 8) & 0xff) - d);
                    screen.setRGB(p[0] + x, p[1] + y, (red << 16) | (green << 8) | (c & 0xff));
                }
        return screen;
    }

    static int clamp(int v) {
        return Math.max(0, Math.min(255, v));
    }

    static void testMatchTypes() throws IOException {
        BufferedImage t0 = JniBridgeTest.target(40, 28, 7);
        int[] target = withRandomAlpha(pixels(t0), 1);
        int[] screen = withRandomAlpha(pixels(templateScreen(t0)), 2);
        for (Layout l : LAYOUTS) {
            for (boolean sub : new boolean[] {false, true}) {
                String what = l.name() + (sub ? " sub-image" : "");
                BufferedImage s = sub ? asSubimage(l.type(), screen, 360, 240) : inLayout(l.type(), screen, 360, 240);
                BufferedImage t = sub ? asSubimage(l.type(), target, 40, 28) : inLayout(l.type(), target, 40, 28);
                String sPath = write(s, "screen.png");
                String tPath = write(t, "target.png");
                Match[] fromFile = ScreenMatchProxy.screenMatch(tPath, sPath, 0.6, 6);
                // The copies, exact and noisy, and then weaker candidates.
                check(fromFile.length >= 5, what + ": the file search finds the five copies: "
                        + Arrays.toString(fromFile));
                checkSame(what, fromFile, ScreenMatchProxy.screenMatch(t, s, 0.6, 6));
            }
        }

        // The target cut out of the screen itself: both images share one array.
        BufferedImage s = inLayout(BufferedImage.TYPE_3BYTE_BGR, screen, 360, 240);
        BufferedImage t = s.getSubimage(EXACT[1][0], EXACT[1][1], 40, 28);
        Match[] found = ScreenMatchProxy.screenMatch(t, s, 0.9, 3);
        check(found.length == 3, "target from the screen's own array: three exact copies, got "
                + Arrays.toString(found));
        for (Match m : found)
            check(m.score > 0.99 && JniBridgeTest.isOneOf(m, EXACT) && m.w == 40 && m.h == 28, "exact copy " + m);
    }

    static void testMatchRegion() throws IOException {
        BufferedImage t = JniBridgeTest.target(40, 28, 7);
        BufferedImage s = JniBridgeTest.screen(360, 240, t, EXACT);
        String tPath = write(t, "target.png");
        // Regions in screen coordinates: which copies they hold whole.
        Object[][] cases = {
                {"the left half holds two exact copies", new int[] {0, 0, 180, 240}, new int[][] {{20, 20}, {60, 170}}},
                {"a window around one copy", new int[] {220, 30, 70, 50}, new int[][] {{230, 40}}},
                {"a region reaching past the screen is cut to it", new int[] {200, 0, 500, 100}, new int[][] {{230, 40}}},
                {"a region smaller than the target", new int[] {20, 20, 30, 20}, new int[0][]},
                {"w below 1 means the whole screen", new int[] {300, 200, 0, 5}, EXACT},
                {"a region wholly outside the screen", new int[] {400, 300, 50, 50}, new int[0][]},
        };
        for (Object[] c : cases) {
            int[] r = (int[]) c[1];
            int[][] expected = (int[][]) c[2];
            Match[] found = ScreenMatchProxy.screenMatch(t, s, 0.9, 5, r[0], r[1], r[2], r[3]);
            check(found.length == expected.length, c[0] + ": " + expected.length + " copies, got "
                    + Arrays.toString(found));
            for (Match m : found) check(JniBridgeTest.isOneOf(m, expected) && m.score > 0.99, c[0] + ": " + m);
        }

        // A region cut out as its own picture gives the same scores, shifted.
        s = templateScreen(t);
        BufferedImage part = s.getSubimage(150, 100, 210, 140);
        Match[] inPart = ScreenMatchProxy.screenMatch(tPath, write(part, "part.png"), 0.6, 4);
        Match[] inRegion = ScreenMatchProxy.screenMatch(t, s, 0.6, 4, 150, 100, 210, 140);
        check(inPart.length == inRegion.length && inPart.length >= 2, "region and cut-out: "
                + Arrays.toString(inRegion) + " / " + Arrays.toString(inPart));
        for (int i = 0; i < inPart.length; i++)
            check(inRegion[i].x == inPart[i].x + 150 && inRegion[i].y == inPart[i].y + 100
                            && inRegion[i].score == inPart[i].score,
                    "result " + i + " in the region " + inRegion[i] + ", in the cut-out " + inPart[i]);
    }

    // ---- rasters over buffers with an offset --------------------------------

    /**
     * An image of one of the layouts read in place, its raster made by the
     * caller over a DataBuffer whose own offset is not 0 (as a decoder or a
     * shared buffer may make it). Elements before the offset hold a colour
     * of their own, so that reading from the wrong place shows.
     */
    static BufferedImage overBufferOffset(int type, int w, int h, int offset) {
        WritableRaster raster;
        switch (type) {
            case BufferedImage.TYPE_3BYTE_BGR -> raster = byteRaster(w, h, offset, new int[] {2, 1, 0});
            case BufferedImage.TYPE_4BYTE_ABGR -> raster = byteRaster(w, h, offset, new int[] {3, 2, 1, 0});
            case BufferedImage.TYPE_BYTE_GRAY -> raster = byteRaster(w, h, offset, new int[] {0});
            case BufferedImage.TYPE_INT_RGB -> raster = intRaster(w, h, offset, new int[] {0xff0000, 0xff00, 0xff});
            case BufferedImage.TYPE_INT_ARGB ->
                    raster = intRaster(w, h, offset, new int[] {0xff0000, 0xff00, 0xff, 0xff000000});
            default -> throw new IllegalArgumentException("type " + type);
        }
        ColorModel cm = new BufferedImage(1, 1, type).getColorModel();
        BufferedImage img = new BufferedImage(cm, raster, cm.isAlphaPremultiplied(), null);
        check(img.getType() == type, "an image over an offset buffer keeps type " + type + ", got " + img.getType());
        return img;
    }

    static WritableRaster byteRaster(int w, int h, int offset, int[] bands) {
        int n = bands.length;
        byte[] data = new byte[offset + w * h * n];
        Arrays.fill(data, (byte) 0xc5);
        return Raster.createInterleavedRaster(new DataBufferByte(data, w * h * n, offset), w, h, w * n, n, bands, null);
    }

    static WritableRaster intRaster(int w, int h, int offset, int[] masks) {
        int[] data = new int[offset + w * h];
        Arrays.fill(data, 0xffc5a533);
        return Raster.createPackedRaster(new DataBufferInt(data, w * h, offset), w, h, w, masks, null);
    }

    /** A standard image of the same type holding the very samples the JDK reads from img. */
    static BufferedImage sameSamples(BufferedImage img) {
        int w = img.getWidth(), h = img.getHeight();
        BufferedImage copy = new BufferedImage(w, h, img.getType());
        copy.getRaster().setDataElements(0, 0, w, h, img.getRaster().getDataElements(0, 0, w, h, null));
        return copy;
    }

    /**
     * The natives must read the pixels the JDK reads (getRGB, getRaster),
     * whatever the buffer's offset, for whole images and sub-images: once
     * the byte layouts added an offset the JDK's byte rasters leave out.
     */
    static void testBufferOffsets() throws IOException {
        BufferedImage t0 = JniBridgeTest.target(40, 28, 7);
        int[] screen = withRandomAlpha(pixels(JniBridgeTest.screen(200, 150, t0, new int[][] {{40, 30}})), 6);
        int[] target = withRandomAlpha(pixels(t0), 7);
        for (Layout l : Arrays.copyOf(LAYOUTS, 5)) {
            for (int offset : new int[] {1, 2, 5, 3 * 251 + 4}) {
                for (boolean sub : new boolean[] {false, true}) {
                    String what = l.name() + " offset " + offset + (sub ? " sub-image" : "");
                    BufferedImage s;
                    if (sub) {
                        BufferedImage parent = overBufferOffset(l.type(), 251, 163, offset);
                        int[] frame = new int[251 * 163];
                        Arrays.fill(frame, 0xff10e040);
                        parent.setRGB(0, 0, 251, 163, frame, 0, 251);
                        parent.setRGB(17, 9, 200, 150, screen, 0, 200);
                        s = parent.getSubimage(5, 3, 220, 158).getSubimage(12, 6, 200, 150);
                    } else {
                        s = overBufferOffset(l.type(), 200, 150, offset);
                        s.setRGB(0, 0, 200, 150, screen, 0, 200);
                    }
                    // Against the JDK's own samples, and against getRGB.
                    BufferedImage same = sameSamples(s);
                    check(ScreenMatchProxy.screenDiff(s, same, null).length == 0,
                            what + ": no difference from the JDK's samples");
                    BufferedImage rgb = inLayout(BufferedImage.TYPE_INT_RGB, pixels(s), 200, 150);
                    if (l.type() != BufferedImage.TYPE_BYTE_GRAY)  // getRGB of grey is sRGB, not the stored level
                        check(ScreenMatchProxy.screenDiff(s, rgb, null).length == 0,
                                what + ": no difference from getRGB");
                    // The search finds the copy where the JDK has it, with the scores of the saved file.
                    BufferedImage t = inLayout(l.type(), target, 40, 28);
                    Match[] inMemory = ScreenMatchProxy.screenMatch(t, s, 0.9, 1);
                    check(inMemory.length == 1 && inMemory[0].x == 40 && inMemory[0].y == 30 && inMemory[0].score > 0.99,
                            what + ": the copy at (40, 30): " + Arrays.toString(inMemory));
                    checkSame(what, ScreenMatchProxy.screenMatch(write(t, "target.png"), write(s, "screen.png"), 0.9, 1),
                            inMemory);
                }
            }
        }
    }

    // ---- text search ------------------------------------------------------

    static final String[] WORDS = {"Cancel", "Submit"};
    static final int[] WORD_X = {30, 230};

    /**
     * Coloured, anti-aliased words on a coloured gradient: every edge pixel
     * is a colour whose grey value depends on the conversion's weights.
     */
    static BufferedImage wordsScreen(Rectangle[] bounds) {
        BufferedImage img = new BufferedImage(420, 120, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = img.createGraphics();
        for (int x = 0; x < 420; x++) {
            g.setColor(new Color(235 - x / 20, 215 + x / 30, 170 + x / 10));
            g.drawLine(x, 0, x, 119);
        }
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        Font font = new Font(Font.SANS_SERIF, Font.PLAIN, 28);
        g.setFont(font);
        g.setColor(new Color(120, 30, 70));
        for (int i = 0; i < WORDS.length; i++) {
            g.drawString(WORDS[i], WORD_X[i], 70);
            if (bounds != null)
                bounds[i] = new TextLayout(WORDS[i], font, g.getFontRenderContext()).getPixelBounds(null, WORD_X[i], 70);
        }
        g.dispose();
        return img;
    }

    static void testOcrTypes() throws IOException {
        int[] screen = withRandomAlpha(pixels(wordsScreen(null)), 3);
        for (Layout l : LAYOUTS) {
            for (boolean sub : new boolean[] {false, true}) {
                String what = l.name() + (sub ? " sub-image" : "");
                BufferedImage s = sub ? asSubimage(l.type(), screen, 420, 120) : inLayout(l.type(), screen, 420, 120);
                String sPath = write(s, "words.png");
                for (String word : WORDS) {
                    Match[] fromFile = ScreenMatchProxy.screenMatchByOCR(word, sPath, 1, 3);
                    check(fromFile.length >= 1, what + ": the file search reads " + word);
                    checkSame(what + " " + word, fromFile, ScreenMatchProxy.screenMatchByOCR(word, s, 1, 3));
                }
            }
        }
    }

    static void testOcrRegion() {
        Rectangle[] bounds = new Rectangle[2];
        BufferedImage s = wordsScreen(bounds);
        // The right half only: "Cancel" is not there, "Submit" is, in screen coordinates.
        check(ScreenMatchProxy.screenMatchByOCR("Cancel", s, 4, 3, 210, 10, 200, 100).length == 0,
                "a word outside the region is not found");
        Match[] found = ScreenMatchProxy.screenMatchByOCR("Submit", s, 4, 3, 210, 10, 200, 100);
        check(found.length >= 1, "the word inside the region is found");
        Rectangle got = new Rectangle(found[0].x, found[0].y, found[0].w, found[0].h);
        check(got.intersects(bounds[1]) && Math.abs(got.x - bounds[1].x) <= 4,
                "rectangle " + got + " in screen coordinates lies on the word " + bounds[1]);
        // A region reaching the screen's edge, or beyond it, is searched as a region, cut to the screen.
        for (int w : new int[] {210, 5000}) {
            check(ScreenMatchProxy.screenMatchByOCR("Cancel", s, 4, 3, 210, 10, w, 100).length == 0,
                    "a region " + w + " wide from x 210 holds no Cancel");
            Match[] edge = ScreenMatchProxy.screenMatchByOCR("Submit", s, 4, 3, 210, 10, w, 100);
            check(edge.length >= 1 && edge[0].x == found[0].x && edge[0].y == found[0].y,
                    "a region " + w + " wide from x 210 holds Submit where the inner region has it: "
                            + Arrays.toString(edge));
        }
    }

    // ---- screen diff ------------------------------------------------------

    /** The first screen of a diff pair, and the second with three changes: a black and a white block, a tint. */
    static int[][] diffPair() {
        BufferedImage a = JniBridgeTest.screen(240, 160, JniBridgeTest.target(30, 20, 9), new int[][] {{40, 50}});
        BufferedImage b = JniBridgeTest.screen(240, 160, JniBridgeTest.target(30, 20, 9), new int[][] {{40, 50}});
        Graphics2D g = b.createGraphics();
        g.setColor(Color.BLACK);
        g.fillRect(150, 30, 40, 25);
        g.setColor(Color.WHITE);
        g.fillRect(12, 120, 6, 5);
        g.dispose();
        for (int y = 48; y < 72; y++)
            for (int x = 38; x < 74; x++) b.setRGB(x, y, b.getRGB(x, y) ^ 0x700000);
        return new int[][] {withRandomAlpha(pixels(a), 4), withRandomAlpha(pixels(b), 5)};
    }

    static void testDiffTypes() throws Exception {
        int[][] pair = diffPair();
        for (Layout l : LAYOUTS) {
            for (boolean sub : new boolean[] {false, true}) {
                String what = l.name() + (sub ? " sub-image" : "");
                BufferedImage a = sub ? asSubimage(l.type(), pair[0], 240, 160) : inLayout(l.type(), pair[0], 240, 160);
                BufferedImage b = sub ? asSubimage(l.type(), pair[1], 240, 160) : inLayout(l.type(), pair[1], 240, 160);
                String[] paths = {write(a, l.name() + "-a.png"), write(b, l.name() + "-b.png")};

                long before = System.currentTimeMillis() / 1000;
                Match[] fromFile = ScreenMatchProxy.screenDiff(paths[0], paths[1]);
                long after = System.currentTimeMillis() / 1000;
                check(fromFile.length >= 2, what + ": the file diff finds the blocks: " + Arrays.toString(fromFile));
                Path out = dir.resolve(l.name() + (sub ? "-sub" : "") + "-diff.png");
                Match[] inMemory = ScreenMatchProxy.screenDiff(a, b, out.toString());
                checkSame(what, fromFile, inMemory);

                // The annotated image should be the one the file-path diff
                // wrote under /tmp/diff-SECONDS.png. Other programs write
                // there too, so it is only removed here when it is ours.
                BufferedImage written = ImageIO.read(out.toFile());
                check(written != null && written.getWidth() == 240, what + ": the annotated image is written");
                for (long t = before; t <= after; t++) {
                    Path f = Path.of("/tmp/diff-" + t + ".png");
                    BufferedImage img = JniBridgeTest.readImage(f);
                    if (img != null && JniBridgeTest.samePixels(img, written)) Files.deleteIfExists(f);
                }
            }
        }

        // Output rules: none without a path; none below 20 changed pixels, the
        // old file then left alone; never a temporary file left beside it.
        BufferedImage a = inLayout(BufferedImage.TYPE_3BYTE_BGR, pair[0], 240, 160);
        BufferedImage b = inLayout(BufferedImage.TYPE_3BYTE_BGR, pair[1], 240, 160);
        Path outputs = Files.createDirectory(dir.resolve("outputs"));
        check(ScreenMatchProxy.screenDiff(a, b, null).length >= 2, "no output path: regions still found");
        check(listing(outputs).isEmpty(), "no output path: nothing written");

        BufferedImage c = inLayout(BufferedImage.TYPE_3BYTE_BGR, pair[0], 240, 160);
        Graphics2D g = c.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(100, 100, 4, 4);  // 16 pixels: below the 20 that make a change
        g.dispose();
        Path old = outputs.resolve("old.png");
        Files.writeString(old, "an earlier result");
        check(ScreenMatchProxy.screenDiff(a, c, old.toString()).length == 0, "16 changed pixels: no region");
        check(Files.readString(old).equals("an earlier result"), "16 changed pixels: the earlier file is left alone");

        Path fresh = outputs.resolve("fresh.png");
        check(ScreenMatchProxy.screenDiff(a, b, fresh.toString()).length >= 2, "regions with an output path");
        check(ImageIO.read(fresh.toFile()).getWidth() == 240, "the annotated image is written");
        check(ScreenMatchProxy.screenDiff(a, b, old.toString()).length >= 2, "regions again");
        check(ImageIO.read(old.toFile()) != null, "an existing file is replaced by the picture");
        check(listing(outputs).equals(List.of("fresh.png", "old.png")), "no temporary file left: " + listing(outputs));
    }

    static List<String> listing(Path folder) throws IOException {
        try (Stream<Path> s = Files.list(folder)) {
            return s.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    // ---- memory -----------------------------------------------------------

    /**
     * Thousands of calls of the in-memory forms, in every layout, must leave
     * the JVM heap and the process's resident size where they were (the
     * loop runs in a child JVM with a fixed, pre-touched heap).
     */
    static void testNoLeak() throws Exception {
        Path report = dir.resolve("report.txt");
        List<String> cmd = new ArrayList<>(JniBridgeTest.childProcess().command());
        cmd.set(cmd.size() - 1, "InMemoryTest");
        cmd.add("child-loop");
        cmd.add(report.toString());
        Process child = new ProcessBuilder(cmd).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        int status = child.waitFor();
        String text = Files.exists(report) ? Files.readString(report) : "(no report)";
        System.out.print(text);
        check(status == 0, "child loop passed (status " + status + ")");
    }

    static void childLoop(String reportPath) throws Exception {
        BufferedImage t0 = JniBridgeTest.target(40, 28, 7);
        int[] target = pixels(t0);
        int[] screen = pixels(JniBridgeTest.screen(360, 240, t0, EXACT));
        int[] words = pixels(wordsScreen(null));
        List<BufferedImage[]> images = new ArrayList<>();  // target, screen, words, changed screen
        for (Layout l : LAYOUTS) {
            BufferedImage changed = inLayout(l.type(), screen, 360, 240);
            Graphics2D g = changed.createGraphics();
            g.setColor(Color.BLACK);
            g.fillRect(100, 100, 30, 30);
            g.dispose();
            images.add(new BufferedImage[] {inLayout(l.type(), target, 40, 28), asSubimage(l.type(), screen, 360, 240),
                    inLayout(l.type(), words, 420, 120), changed});
        }
        String out = dir.resolve("diff.png").toString();
        int[] round = {0};
        Runnable calls = () -> {
            BufferedImage[] im = images.get(round[0] % images.size());
            check(ScreenMatchProxy.screenMatch(im[0], im[1], 0.9, 5).length == 3, "three copies in " + im[1]);
            check(ScreenMatchProxy.screenMatch(null, im[1], 0.9, 5).length == 0, "null target");
            check(ScreenMatchProxy.screenDiff(im[1], im[3], round[0] % 4 == 0 ? out : null).length == 1, "one region");
            if (round[0] % 40 == 0) check(ScreenMatchProxy.screenMatchByOCR("Submit", im[2], 1, 1).length == 1, "word");
            round[0]++;
        };
        for (int i = 0; i < 200; i++) calls.run();
        long rss0 = JniBridgeTest.rssKb();
        long heap0 = JniBridgeTest.usedHeap();
        final int rounds = 2000;
        for (int i = 0; i < rounds; i++) calls.run();
        long rss1 = JniBridgeTest.rssKb();
        long heap1 = JniBridgeTest.usedHeap();
        String text = String.format("%d rounds: VmRSS %d kB -> %d kB (%+d kB), heap used %d kB -> %d kB (%+d kB)%n",
                rounds, rss0, rss1, rss1 - rss0, heap0 / 1024, heap1 / 1024, (heap1 - heap0) / 1024);
        Files.writeString(Path.of(reportPath), text);
        try (Stream<Path> s = Files.list(dir)) {
            List<String> names = s.map(p -> p.getFileName().toString()).sorted().toList();
            check(names.equals(List.of("diff.png")), "no temporary file left: " + names);
        }
        // One leaked screen (360 x 240 x 3) per call would be 2000 x 250 kB.
        check(rss1 - rss0 < 24 * 1024, "VmRSS stays flat: " + text);
        check(heap1 - heap0 < 4 * 1024 * 1024, "heap stays flat: " + text);
    }
}
