// SPDX-License-Identifier: Apache-2.0
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

import javax.imageio.ImageIO;

import vostrel.Match;
import vostrel.ScreenMatchProxy;

/**
 * What a Java caller pays per search on a live screen: capture with Robot,
 * encode PNG with ImageIO and search the file, against capture and search
 * the BufferedImage itself. Run on a real X desktop (bench/java_bench.sh):
 *
 *   java InMemoryBench REPORT TEXT NAME=X,Y,W,H...
 *
 * TEXT is a word shown on the desktop; each NAME=X,Y,W,H is a target cut
 * from the first capture. Between the diff's two captures the command in
 * the system property bench.change alters the desktop. The table goes to
 * REPORT (the natives print their progress on standard output). "BGR
 * search" is the in-memory call on a 3-byte BGR copy, which the natives
 * read in place: what the search itself costs.
 */
public class InMemoryBench {
    static final int TEMPLATE_RUNS = 10;
    static final int DIFF_RUNS = 5;
    static final int OCR_RUNS = 3;

    static Robot robot;
    static Rectangle screenRect;
    static Path dir;
    static PrintWriter report;

    public static void main(String[] args) throws Exception {
        robot = new Robot();
        screenRect = new Rectangle(Toolkit.getDefaultToolkit().getScreenSize());
        dir = Files.createTempDirectory("bench-memory-");
        try (PrintWriter out = new PrintWriter(args[0], "UTF-8")) {
            report = out;
            String geometry = screenRect.width + "x" + screenRect.height;
            BufferedImage first = robot.createScreenCapture(screenRect);
            out.printf("%s desktop, capture type %s; medians, ms per call%n%n", geometry, typeName(first.getType()));
            templates(first, Arrays.copyOfRange(args, 2, args.length));
            diff();
            text(args[1]);
        } finally {
            try (var s = Files.list(dir)) {
                for (Path p : s.toList()) Files.delete(p);
            }
            Files.delete(dir);
        }
        System.exit(0);
    }

    static String typeName(int type) {
        return type == BufferedImage.TYPE_INT_RGB ? "INT_RGB" : type == BufferedImage.TYPE_3BYTE_BGR ? "3BYTE_BGR"
                : Integer.toString(type);
    }

    // ---- timing ------------------------------------------------------------

    interface Step {
        Object run() throws Exception;
    }

    static long now() {
        return System.nanoTime();
    }

    static double median(List<Double> xs) {
        double[] a = xs.stream().mapToDouble(Double::doubleValue).sorted().toArray();
        return a.length % 2 == 1 ? a[a.length / 2] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
    }

    static double ms(long t0, long t1) {
        return (t1 - t0) / 1e6;
    }

    /** Per-step medians of runs of the two ways, with the results of the last run of each. */
    static final class Timings {
        final List<Double> capture = new ArrayList<>();
        final List<Double> write = new ArrayList<>();
        final List<Double> pathCall = new ArrayList<>();
        final List<Double> imageCall = new ArrayList<>();
        final List<Double> searchOnly = new ArrayList<>();
        Match[] pathResult;
        Match[] imageResult;
    }

    static boolean same(Match[] a, Match[] b) {
        if (a.length != b.length) return false;
        for (int i = 0; i < a.length; i++)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].w != b[i].w || a[i].h != b[i].h
                    || a[i].score != b[i].score) return false;
        return true;
    }

    static void header(String what) {
        report.printf("%s%n%-22s %8s %9s %10s %10s %10s %9s %7s %11s %s%n", what, "case", "capture", "PNG write",
                "path call", "path total", "image call", "img total", "ratio", "BGR search", "same results");
    }

    static void row(String name, Timings t) {
        double cap = t.capture.isEmpty() ? 0 : median(t.capture);
        double pathTotal = cap + median(t.write) + median(t.pathCall);
        double imageTotal = cap + median(t.imageCall);
        report.printf(Locale.ROOT, "%-22s %8.1f %9.1f %10.1f %10.1f %10.1f %9.1f %6.1fx %11.1f %s%n", name, cap,
                median(t.write), median(t.pathCall), pathTotal, median(t.imageCall), imageTotal,
                pathTotal / imageTotal, median(t.searchOnly),
                same(t.pathResult, t.imageResult) ? "yes (" + t.imageResult.length + ")" : "NO");
        report.flush();
    }

    // ---- template search ---------------------------------------------------

    static void templates(BufferedImage first, String[] targets) throws Exception {
        header("template search: screenMatch(target, screen, 0.9, 3)");
        File screenFile = dir.resolve("screen.png").toFile();
        for (String entry : targets) {
            String name = entry.substring(0, entry.indexOf('='));
            String[] v = entry.substring(entry.indexOf('=') + 1).split(",");
            int x = Integer.parseInt(v[0]), y = Integer.parseInt(v[1]);
            int w = Integer.parseInt(v[2]), h = Integer.parseInt(v[3]);
            BufferedImage target = copy(first.getSubimage(x, y, w, h));
            File targetFile = dir.resolve(name + ".png").toFile();
            ImageIO.write(target, "png", targetFile);
            BufferedImage targetBgr = bgr(target);
            Timings t = new Timings();
            for (int i = 0; i <= TEMPLATE_RUNS; i++) {  // the first run warms up and is not counted
                long t0 = now();
                BufferedImage shot = robot.createScreenCapture(screenRect);
                long t1 = now();
                ImageIO.write(shot, "png", screenFile);
                long t2 = now();
                Match[] byPath = ScreenMatchProxy.screenMatch(targetFile.getPath(), screenFile.getPath(), 0.9, 3);
                long t3 = now();
                BufferedImage shot2 = robot.createScreenCapture(screenRect);
                long t4 = now();
                Match[] byImage = ScreenMatchProxy.screenMatch(target, shot2, 0.9, 3);
                long t5 = now();
                BufferedImage bgr = bgr(shot2);
                long t6 = now();
                ScreenMatchProxy.screenMatch(targetBgr, bgr, 0.9, 3);
                long t7 = now();
                if (i == 0) continue;
                t.searchOnly.add(ms(t6, t7));
                t.capture.add((ms(t0, t1) + ms(t3, t4)) / 2);
                t.write.add(ms(t1, t2));
                t.pathCall.add(ms(t2, t3));
                t.imageCall.add(ms(t4, t5));
                t.pathResult = byPath;
                t.imageResult = byImage;
            }
            row(name + " " + w + "x" + h, t);
        }
        report.println();
    }

    /** A 3-byte BGR copy, which the natives search in place: their cost then is the search's. */
    static BufferedImage bgr(BufferedImage img) {
        BufferedImage c = new BufferedImage(img.getWidth(), img.getHeight(), BufferedImage.TYPE_3BYTE_BGR);
        c.getGraphics().drawImage(img, 0, 0, null);
        return c;
    }

    static BufferedImage copy(BufferedImage img) {
        BufferedImage c = new BufferedImage(img.getWidth(), img.getHeight(), img.getType());
        c.setData(img.getData());
        return c;
    }

    // ---- screen diff -------------------------------------------------------

    static void diff() throws Exception {
        header("screen diff: screenDiff(first, second[, output]) on two captures");
        BufferedImage a = robot.createScreenCapture(screenRect);
        String change = System.getProperty("bench.change");
        if (change != null) new ProcessBuilder("sh", "-c", change).inheritIO().start().waitFor();
        Thread.sleep(700);
        long c0 = now();
        BufferedImage b = robot.createScreenCapture(screenRect);
        double capture = ms(c0, now());
        File fa = dir.resolve("a.png").toFile();
        File fb = dir.resolve("b.png").toFile();
        String out = dir.resolve("diff.png").toString();
        long since = System.currentTimeMillis() / 1000;
        BufferedImage aBgr = bgr(a), bBgr = bgr(b);
        for (boolean withOutput : new boolean[] {true, false}) {
            Timings t = new Timings();
            for (int i = 0; i <= DIFF_RUNS; i++) {
                long t0 = now();
                ImageIO.write(a, "png", fa);
                ImageIO.write(b, "png", fb);
                long t1 = now();
                // The file-path form always writes its annotated picture.
                Match[] byPath = ScreenMatchProxy.screenDiff(fa.getPath(), fb.getPath());
                long t2 = now();
                Match[] byImage = ScreenMatchProxy.screenDiff(a, b, withOutput ? out : null);
                long t3 = now();
                ScreenMatchProxy.screenDiff(aBgr, bBgr, withOutput ? out : null);
                long t4 = now();
                if (i == 0) continue;
                t.searchOnly.add(ms(t3, t4));
                t.capture.add(2 * capture);
                t.write.add(ms(t0, t1));
                t.pathCall.add(ms(t1, t2));
                t.imageCall.add(ms(t2, t3));
                t.pathResult = byPath;
                t.imageResult = byImage;
            }
            row(withOutput ? "2 captures, picture" : "2 captures, no picture", t);
        }
        report.println();
        removeFilePathDiffs(since, out);
    }

    /**
     * The file-path diff leaves its pictures under /tmp/diff-SECONDS.png;
     * those of this run are the in-memory diff's picture, pixel for pixel.
     * Other programs' pictures under those names stay.
     */
    static void removeFilePathDiffs(long since, String ours) throws IOException {
        BufferedImage mine = ImageIO.read(new File(ours));
        if (mine == null) return;
        int[] minePixels = mine.getRGB(0, 0, mine.getWidth(), mine.getHeight(), null, 0, mine.getWidth());
        for (long t = since; t <= System.currentTimeMillis() / 1000; t++) {
            File f = new File("/tmp/diff-" + t + ".png");
            BufferedImage img;
            try {
                img = f.isFile() ? ImageIO.read(f) : null;
            } catch (IOException e) {
                continue;  // half-written by another program
            }
            if (img != null && img.getWidth() == mine.getWidth() && img.getHeight() == mine.getHeight()
                    && Arrays.equals(minePixels, img.getRGB(0, 0, img.getWidth(), img.getHeight(), null, 0,
                            img.getWidth()))) f.delete();
        }
    }

    // ---- text search -------------------------------------------------------

    static void text(String word) throws Exception {
        header("text search: screenMatchByOCR(\"" + word + "\", screen, 1, 3)");
        File screenFile = dir.resolve("words.png").toFile();
        Timings t = new Timings();
        for (int i = 0; i <= OCR_RUNS; i++) {
            long t0 = now();
            BufferedImage shot = robot.createScreenCapture(screenRect);
            long t1 = now();
            ImageIO.write(shot, "png", screenFile);
            long t2 = now();
            Match[] byPath = ScreenMatchProxy.screenMatchByOCR(word, screenFile.getPath(), 1, 3);
            long t3 = now();
            Match[] byImage = ScreenMatchProxy.screenMatchByOCR(word, shot, 1, 3);
            long t4 = now();
            BufferedImage shotBgr = bgr(shot);
            long t5 = now();
            ScreenMatchProxy.screenMatchByOCR(word, shotBgr, 1, 3);
            long t6 = now();
            if (i == 0) continue;
            t.searchOnly.add(ms(t5, t6));
            t.capture.add(ms(t0, t1));
            t.write.add(ms(t1, t2));
            t.pathCall.add(ms(t2, t3));
            t.imageCall.add(ms(t3, t4));
            t.pathResult = byPath;
            t.imageResult = byImage;
        }
        row("whole screen", t);
        report.println();
    }
}
