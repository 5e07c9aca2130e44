// SPDX-License-Identifier: Apache-2.0
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.function.Supplier;
import java.util.stream.Stream;

import javax.imageio.ImageIO;

import vostrel.Match;
import vostrel.ScreenMatchProxy;

/**
 * Bad input through the natives of vostrel.ScreenMatchProxy, as the Java
 * application would pass it: missing, empty, truncated and mislabelled
 * files, a 1 x 1 picture, a template larger than the screen, zero and
 * negative n, NaN and negative thresholds, pictures of different sizes, an
 * empty text and null strings. Each row states the message the natives and
 * drivers print on standard error and the length of the array returned;
 * no row may raise a Java exception or leave a file behind.
 *
 * The parent makes the files, runs every row in a child JVM (whose standard
 * error, where the native code writes, it can read, row by row) in an empty
 * working folder, then checks the messages, the results, and that neither
 * the input folder, the working folder nor /tmp's difference images changed.
 */
public class BadInputTest {
    /** One row: what is called, what it must return, what it must print. */
    record Row(String name, Supplier<Match[]> call, int length, String err) {}

    static final String MARK = "@@row ";
    static final String SIZE_REFUSED = "a truncated or corrupt PNG (a chunk runs past the end of the file)";
    /** No difference image was made; the time in its name is read as SECONDS. */
    static final String NO_IMAGE = "[JNI] screenDiff: no difference image at /tmp/diff-SECONDS.png: nothing was"
            + " written (no change to mark, or the images were not compared)\n";

    static List<Row> rows(Path d) {
        String screen = d.resolve("screen.png").toString();
        String target = d.resolve("target.png").toString();
        String missing = d.resolve("missing.png").toString();
        String empty = d.resolve("empty.png").toString();
        String truncated = d.resolve("truncated.png").toString();
        String text = d.resolve("text.png").toString();
        String one = d.resolve("one.png").toString();
        String big = d.resolve("big.png").toString();
        String smaller = d.resolve("smaller.png").toString();
        double nan = Double.NaN;
        List<Row> r = new ArrayList<>();

        // screenMatch(target, screen, threshold, n)
        r.add(new Row("screenMatch: missing screen", () -> ScreenMatchProxy.screenMatch(target, missing, 0.9, 3), 0,
                "Cannot load file " + missing + "!\n"));
        r.add(new Row("screenMatch: missing target", () -> ScreenMatchProxy.screenMatch(missing, screen, 0.9, 3), 0,
                "Cannot load file " + missing + "!\n"));
        r.add(new Row("screenMatch: empty file", () -> ScreenMatchProxy.screenMatch(target, empty, 0.9, 3), 0,
                "Cannot load file " + empty + "!\n"));
        r.add(new Row("screenMatch: truncated PNG", () -> ScreenMatchProxy.screenMatch(truncated, screen, 0.9, 3), 0,
                "Cannot load file " + truncated + "!\n"));
        r.add(new Row("screenMatch: text file named .png", () -> ScreenMatchProxy.screenMatch(target, text, 0.9, 3),
                0, "Cannot load file " + text + "!\n"));
        r.add(new Row("screenMatch: 1 x 1 screen", () -> ScreenMatchProxy.screenMatch(target, one, 0.9, 3), 0, ""));
        r.add(new Row("screenMatch: template larger than the screen",
                () -> ScreenMatchProxy.screenMatch(big, screen, 0.9, 3), 0, ""));
        r.add(new Row("screenMatch: zero n", () -> ScreenMatchProxy.screenMatch(target, screen, 0.9, 0), 0, ""));
        r.add(new Row("screenMatch: negative n has no limit (two copies)",
                () -> ScreenMatchProxy.screenMatch(target, screen, 0.9, -1), 2, ""));
        r.add(new Row("screenMatch: NaN threshold accepts nothing",
                () -> ScreenMatchProxy.screenMatch(target, screen, nan, 3), 0, ""));
        // Flat background scores 0, which counts as "nothing positive left".
        r.add(new Row("screenMatch: negative threshold takes every positive candidate (two copies)",
                () -> ScreenMatchProxy.screenMatch(target, screen, -1.0, 3), 2, ""));
        r.add(new Row("screenMatch: null target", () -> ScreenMatchProxy.screenMatch(null, screen, 0.9, 3), 0,
                "[JNI] screenMatch: the target path is null; nothing searched\n"));
        r.add(new Row("screenMatch: null screen", () -> ScreenMatchProxy.screenMatch(target, null, 0.9, 3), 0,
                "[JNI] screenMatch: the screen path is null; nothing searched\n"));
        r.add(new Row("screenMatch: both null", () -> ScreenMatchProxy.screenMatch((String) null, null, 0.9, 3), 0,
                "[JNI] screenMatch: the target path is null; nothing searched\n"));

        // screenMatchByOCR(text, screen, threshold, n)
        r.add(new Row("screenMatchByOCR: missing screen",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", missing, 1, 3), 0,
                "Cannot load screen image " + missing + " (no such file)\n"));
        r.add(new Row("screenMatchByOCR: truncated PNG",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", truncated, 1, 3), 0,
                "Cannot load screen image " + truncated + " (" + SIZE_REFUSED + ")\n"));
        r.add(new Row("screenMatchByOCR: text file named .png",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", text, 1, 3), 0,
                "Cannot load screen image " + text + " (not a readable picture)\n"));
        r.add(new Row("screenMatchByOCR: empty text", () -> ScreenMatchProxy.screenMatchByOCR("", screen, 1, 3), 0,
                ""));
        r.add(new Row("screenMatchByOCR: zero n", () -> ScreenMatchProxy.screenMatchByOCR("Apply", screen, 1, 0), 0,
                ""));
        r.add(new Row("screenMatchByOCR: negative n", () -> ScreenMatchProxy.screenMatchByOCR("Apply", screen, 1, -2),
                0, ""));
        r.add(new Row("screenMatchByOCR: NaN threshold",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", screen, nan, 3), 0, ""));
        r.add(new Row("screenMatchByOCR: null text", () -> ScreenMatchProxy.screenMatchByOCR(null, screen, 1, 3), 0,
                "[JNI] screenMatchByOCR: the text is null; nothing searched\n"));
        r.add(new Row("screenMatchByOCR: null screen", () -> ScreenMatchProxy.screenMatchByOCR("Apply", (String) null, 1, 3),
                0, "[JNI] screenMatchByOCR: the screen path is null; nothing searched\n"));

        // screenDiff(first, second)
        r.add(new Row("screenDiff: missing first", () -> ScreenMatchProxy.screenDiff(missing, screen), 0,
                "screendiff: cannot load image " + missing + ": no such file\n" + NO_IMAGE));
        r.add(new Row("screenDiff: empty file", () -> ScreenMatchProxy.screenDiff(screen, empty), 0,
                "screendiff: cannot load image " + empty + ": not a readable picture\n" + NO_IMAGE));
        r.add(new Row("screenDiff: truncated PNG", () -> ScreenMatchProxy.screenDiff(truncated, screen), 0,
                "screendiff: cannot load image " + truncated + ": " + SIZE_REFUSED + "\n" + NO_IMAGE));
        r.add(new Row("screenDiff: text file named .png", () -> ScreenMatchProxy.screenDiff(screen, text), 0,
                "screendiff: cannot load image " + text + ": not a readable picture\n" + NO_IMAGE));
        r.add(new Row("screenDiff: images of different sizes", () -> ScreenMatchProxy.screenDiff(screen, smaller), 0,
                "screendiff: the images differ in size: " + screen + " is 200 x 150, " + smaller
                        + " is 120 x 90\n" + NO_IMAGE));
        r.add(new Row("screenDiff: 1 x 1 pictures", () -> ScreenMatchProxy.screenDiff(one, one), 0, NO_IMAGE));
        r.add(new Row("screenDiff: null first", () -> ScreenMatchProxy.screenDiff(null, screen), 0,
                "[JNI] screenDiff: the first path is null; nothing compared\n"));
        r.add(new Row("screenDiff: null second", () -> ScreenMatchProxy.screenDiff(screen, null), 0,
                "[JNI] screenDiff: the second path is null; nothing compared\n"));

        // screenDiff(first, second, outputPath)
        String unwritable = d.resolve("no-such-folder").resolve("diff.png").toString();
        r.add(new Row("screenDiff to a path: null output path writes no image",
                () -> ScreenMatchProxy.screenDiff(screen, one, null), 0,
                "screendiff: the images differ in size: " + screen + " is 200 x 150, " + one + " is 1 x 1\n"));
        r.add(new Row("screenDiff to a path: missing first", () -> ScreenMatchProxy.screenDiff(missing, screen, unwritable),
                0, "Cannot create a temporary file for " + unwritable + ": No such file or directory\n"
                        + "screendiff: cannot load image " + missing + ": no such file\n"
                        + "[JNI] screenDiff: no difference image at " + unwritable
                        + ": cannot create a temporary file beside it: No such file or directory\n"));
        r.add(new Row("screenDiff to a path: null first", () -> ScreenMatchProxy.screenDiff(null, screen, unwritable), 0,
                "[JNI] screenDiff: the first path is null; nothing compared\n"));

        // The same searches on images in memory.
        BufferedImage target0 = cells(30, 20, 1);
        BufferedImage screen0 = screenWith(target0);
        BufferedImage changed0 = screenWith(target0);
        Graphics2D g = changed0.createGraphics();
        g.setColor(Color.BLACK);
        g.fillRect(80, 60, 20, 20);
        g.dispose();
        BufferedImage one0 = cells(1, 1, 2);
        String noFolder = d.resolve("no-such-folder").resolve("diff.png").toString();
        r.add(new Row("screenMatch(image): null target",
                () -> ScreenMatchProxy.screenMatch(null, screen0, 0.9, 3), 0,
                "[JNI] screenMatch: the target image is null; nothing searched\n"));
        r.add(new Row("screenMatch(image): null screen",
                () -> ScreenMatchProxy.screenMatch(target0, (BufferedImage) null, 0.9, 3), 0,
                "[JNI] screenMatch: the screen image is null; nothing searched\n"));
        r.add(new Row("screenMatch(image): two copies", () -> ScreenMatchProxy.screenMatch(target0, screen0, 0.9, 3),
                2, ""));
        r.add(new Row("screenMatch(image): 1 x 1 screen", () -> ScreenMatchProxy.screenMatch(target0, one0, 0.9, 3),
                0, ""));
        r.add(new Row("screenMatch(image): region wholly outside the screen",
                () -> ScreenMatchProxy.screenMatch(target0, screen0, 0.9, 3, 200, 0, 50, 50), 0,
                "[JNI] screenMatch: Region (200, 0, 50, 50) lies outside the screen image; nothing searched\n"));
        r.add(new Row("screenMatch(image): region at the int limits",
                () -> ScreenMatchProxy.screenMatch(target0, screen0, 0.9, 3, Integer.MAX_VALUE, Integer.MAX_VALUE,
                        Integer.MAX_VALUE, Integer.MAX_VALUE), 0,
                "[JNI] screenMatch: Region (2147483647, 2147483647, 2147483647, 2147483647) lies outside the screen"
                        + " image; nothing searched\n"));
        r.add(new Row("screenMatchByOCR(image): null text",
                () -> ScreenMatchProxy.screenMatchByOCR(null, screen0, 1, 3), 0,
                "[JNI] screenMatchByOCR: the text is null; nothing searched\n"));
        r.add(new Row("screenMatchByOCR(image): null screen",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", (BufferedImage) null, 1, 3), 0,
                "[JNI] screenMatchByOCR: the screen image is null; nothing searched\n"));
        r.add(new Row("screenMatchByOCR(image): 1 x 1 screen",
                () -> ScreenMatchProxy.screenMatchByOCR("Apply", one0, 1, 3), 0,
                "[JNI] screenMatchByOCR: the enlarged screen of 2x2 pixels is outside the sizes the OCR engine"
                        + " handles (8 to 16384 pixels a side); nothing searched\n"));
        r.add(new Row("screenDiff(image): null first", () -> ScreenMatchProxy.screenDiff(null, screen0, null), 0,
                "[JNI] screenDiff: the first image is null; nothing compared\n"));
        r.add(new Row("screenDiff(image): null second", () -> ScreenMatchProxy.screenDiff(screen0, null, null), 0,
                "[JNI] screenDiff: the second image is null; nothing compared\n"));
        r.add(new Row("screenDiff(image): images of different sizes",
                () -> ScreenMatchProxy.screenDiff(screen0, cells(120, 90, 4), null), 0,
                "[JNI] screenDiff: the images differ in size: 200 x 150 and 120 x 90; nothing compared\n"));
        r.add(new Row("screenDiff(image): no output path writes nothing",
                () -> ScreenMatchProxy.screenDiff(screen0, changed0, null), 1, ""));
        r.add(new Row("screenDiff(image): output folder missing: regions, no picture",
                () -> ScreenMatchProxy.screenDiff(screen0, changed0, noFolder), 1, UNWRITABLE_OUTPUT.apply(noFolder)));

        // Descriptions of pixels no BufferedImage gives, handed to the native
        // directly: it must check them against the array before reading.
        byte[] bytes = new byte[200 * 150 * 3];
        Object[][] forged = {
                {"offset past the end", bytes, 200, 150, 1, 600, 2, "pixels do not lie inside its array"},
                {"negative offset", bytes, 200, 150, -3, 600, 2, "pixels do not lie inside its array"},
                {"rows shorter than the width", bytes, 200, 150, 0, 599, 2, "pixels do not lie inside its array"},
                {"last row past the end", bytes, 200, 151, 0, 600, 2, "pixels do not lie inside its array"},
                {"ints declared, bytes given", bytes, 200, 150, 0, 200, 4, "pixels are not the int[] its layout 4 needs"},
                {"bytes declared, ints given", new int[200 * 150], 200, 150, 0, 600, 2,
                        "pixels are not the byte[] its layout 2 needs"},
                {"no array at all", "not pixels", 10, 10, 0, 30, 2, "pixels are not the byte[] its layout 2 needs"},
                {"an unknown layout", bytes, 200, 150, 0, 600, 9, "pixel layout 9 is unknown"},
                {"no array", null, 200, 150, 0, 600, 2, "is empty"},
                {"zero width", bytes, 0, 150, 0, 600, 2, "is empty"},
                {"beyond the pixel budget", bytes, 1 << 20, 1 << 20, 0, 3 << 20, 2, "is refused: " + OVER_BUDGET},
        };
        for (Object[] f : forged) {
            r.add(new Row("screenMatch(forged pixels): " + f[0],
                    () -> forgedMatch(cells(30, 20, 1), f[1], (int) f[2], (int) f[3], (int) f[4], (int) f[5], (int) f[6]),
                    0, "[JNI] screenMatch: the screen image" + (((String) f[7]).startsWith("is") ? " " : "'s ") + f[7]
                            + "; nothing searched\n"));
        }
        return r;
    }

    /** The message a diff gives when its picture cannot be written at the path. */
    // The file natives' output rule, lines and all.
    static final java.util.function.Function<String, String> UNWRITABLE_OUTPUT = path ->
            "Cannot create a temporary file for " + path + ": No such file or directory\n"
                    + "[JNI] screenDiff: no difference image at " + path
                    + ": cannot create a temporary file beside it: No such file or directory\n";

    static final String OVER_BUDGET = "a picture of 1048576x1048576 pixels is more than the 134217728 pixels the"
            + " library takes";

    /** A 200 x 150 screen with the target at two places. */
    static BufferedImage screenWith(BufferedImage target) {
        BufferedImage screen = new BufferedImage(200, 150, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = screen.createGraphics();
        g.setColor(new Color(210, 210, 210));
        g.fillRect(0, 0, 200, 150);
        g.drawImage(target, 20, 30, null);
        g.drawImage(target, 140, 100, null);
        g.dispose();
        return screen;
    }

    /** The template search native called on a screen description of our own. */
    static Match[] forgedMatch(BufferedImage target, Object data, int w, int h, int offset, int stride, int format) {
        try {
            Class<?> pixels = Class.forName("vostrel.ImagePixels");
            Method of = pixels.getDeclaredMethod("of", BufferedImage.class);
            of.setAccessible(true);
            Constructor<?> make = pixels.getDeclaredConstructor(Object.class, int.class, int.class, int.class,
                    int.class, int.class);
            make.setAccessible(true);
            Method nat = ScreenMatchProxy.class.getDeclaredMethod("matchImage", pixels, pixels, double.class,
                    int.class, int.class, int.class, int.class, int.class);
            nat.setAccessible(true);
            return (Match[]) nat.invoke(null, of.invoke(null, target), make.newInstance(data, w, h, offset, stride,
                    format), 0.9, 3, 0, 0, 0, 0);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    // ---- the files ----------------------------------------------------------

    static BufferedImage cells(int w, int h, long seed) {
        BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = img.createGraphics();
        Random rnd = new Random(seed);
        for (int y = 0; y < h; y += 5)
            for (int x = 0; x < w; x += 5) {
                g.setColor(new Color(rnd.nextInt(256), rnd.nextInt(256), rnd.nextInt(256)));
                g.fillRect(x, y, 5, 5);
            }
        g.dispose();
        return img;
    }

    static void makeFiles(Path d) throws IOException {
        BufferedImage target = cells(30, 20, 1);
        ImageIO.write(screenWith(target), "png", d.resolve("screen.png").toFile());
        ImageIO.write(target, "png", d.resolve("target.png").toFile());
        ImageIO.write(cells(1, 1, 2), "png", d.resolve("one.png").toFile());
        ImageIO.write(cells(260, 180, 3), "png", d.resolve("big.png").toFile());
        ImageIO.write(cells(120, 90, 4), "png", d.resolve("smaller.png").toFile());
        Files.write(d.resolve("empty.png"), new byte[0]);
        byte[] png = Files.readAllBytes(d.resolve("screen.png"));
        Files.write(d.resolve("truncated.png"), Arrays.copyOf(png, png.length / 2));
        Files.writeString(d.resolve("text.png"), "This is a text file, not a picture.\n");
    }

    /** Every file under a folder with its size, time and content. */
    static Map<String, String> snapshot(Path dir) throws IOException {
        Map<String, String> files = new TreeMap<>();
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) all::iterator) {
                BasicFileAttributes a = Files.readAttributes(p, BasicFileAttributes.class);
                String state = a.size() + "@" + a.lastModifiedTime().toMillis();
                if (a.isRegularFile()) state += ":" + Arrays.hashCode(Files.readAllBytes(p));
                files.put(dir.relativize(p).toString(), state);
            }
        }
        return files;
    }

    static List<String> tmpDiffFiles() throws IOException {
        try (Stream<Path> all = Files.list(Path.of("/tmp"))) {
            return all.map(p -> p.getFileName().toString()).filter(n -> n.startsWith("diff-")).sorted().toList();
        }
    }

    static void deleteTree(Path dir) throws IOException {
        if (!Files.exists(dir)) return;
        try (Stream<Path> all = Files.walk(dir)) {
            for (Path p : all.sorted((a, b) -> b.compareTo(a)).toList()) Files.delete(p);
        }
    }

    // ---- parent and child ---------------------------------------------------

    /** Child: runs every row, marking each on standard error first. */
    static void child(Path d) {
        for (Row row : rows(d)) {
            System.err.println(MARK + row.name());
            System.err.flush();
            String outcome;
            try {
                Match[] found = row.call().get();
                outcome = found == null ? "null" : Integer.toString(found.length);
            } catch (Throwable t) {
                outcome = "exception " + t;
            }
            System.err.flush();
            System.out.println(MARK + row.name() + " -> " + outcome);
        }
        System.out.flush();
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("child")) {
            child(Path.of(args[1]));
            return;
        }
        Path d = Files.createTempDirectory("bad-input-");
        Path work = Files.createTempDirectory("bad-input-work-");
        int failures = 0;
        try {
            makeFiles(d);
            Map<String, String> inputBefore = snapshot(d);
            Map<String, String> workBefore = snapshot(work);
            List<String> diffsBefore = tmpDiffFiles();

            String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
            List<String> cmd = new ArrayList<>(List.of(java, "-Djava.awt.headless=true", "-Xcheck:jni",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-cp", System.getProperty("java.class.path"), "BadInputTest", "child", d.toString()));
            File out = d.getParent().resolve(work.getFileName() + ".out").toFile();
            File err = d.getParent().resolve(work.getFileName() + ".err").toFile();
            Process p = new ProcessBuilder(cmd).directory(work.toFile())
                    .redirectOutput(out).redirectError(err).start();
            int status = p.waitFor();
            String stdout = Files.readString(out.toPath(), StandardCharsets.UTF_8);
            String stderr = Files.readString(err.toPath(), StandardCharsets.UTF_8);
            out.delete();
            err.delete();
            // The JVM's own checker complaints surface here for ctest to see.
            System.out.print(stdout);
            if (status != 0) {
                System.out.println("FAIL child JVM exit status " + status + "\n" + stderr);
                failures++;
            }

            Map<String, String> errByRow = new LinkedHashMap<>();
            String current = null;
            for (String line : stderr.split("\n")) {
                if (line.startsWith(MARK)) {
                    current = line.substring(MARK.length());
                    errByRow.put(current, "");
                } else if (current != null) {
                    line = line.replaceAll("/tmp/diff-[0-9]+\\.png", "/tmp/diff-SECONDS.png");
                    errByRow.put(current, errByRow.get(current) + line + "\n");
                }
            }

            for (Row row : rows(d)) {
                String expectOut = MARK + row.name() + " -> " + row.length();
                if (!stdout.contains(expectOut + "\n")) {
                    System.out.println("FAIL " + row.name() + ": expected result " + row.length() + ", got "
                            + stdout.lines().filter(l -> l.startsWith(MARK + row.name() + " -> ")).findFirst()
                                    .orElse("nothing"));
                    failures++;
                }
                String gotErr = errByRow.getOrDefault(row.name(), "<row not run>");
                if (!gotErr.equals(row.err())) {
                    System.out.println("FAIL " + row.name() + ": expected on standard error\n  [" + row.err()
                            + "]\ngot\n  [" + gotErr + "]");
                    failures++;
                }
            }
            if (!snapshot(d).equals(inputBefore)) {
                System.out.println("FAIL the input folder changed");
                failures++;
            }
            if (!snapshot(work).equals(workBefore)) {
                System.out.println("FAIL the working folder changed: " + snapshot(work).keySet());
                failures++;
            }
            if (!tmpDiffFiles().equals(diffsBefore)) {
                System.out.println("FAIL difference images appeared in /tmp: " + tmpDiffFiles());
                failures++;
            }
        } finally {
            deleteTree(d);
            deleteTree(work);
        }
        int total = rows(d).size();
        System.out.println(failures == 0 ? "bad input: " + total + " rows passed"
                                         : "FAIL bad input: " + failures + " failures in " + total + " rows");
        System.exit(failures == 0 ? 0 : 1);
    }
}
