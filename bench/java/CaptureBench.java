// SPDX-License-Identifier: Apache-2.0
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.image.BufferedImage;
import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.function.Supplier;

import vostrel.Vision;

/**
 * A grab of the live screen from Java: java.awt.Robot against
 * vostrel.Vision.captureScreen, the whole screen and a region, taken in
 * turns in one run so that both see the same desktop and the same load.
 * Run on an X desktop (bench/java_capture_bench.sh):
 *
 *   java CaptureBench REPORT
 *
 * Medians in milliseconds over RUNS grabs each, after warm-up grabs; "same
 * pixels" compares the last grabs of both ways pixel by pixel.
 */
public class CaptureBench {
    static final int WARM = 5;
    static final int RUNS = 41;

    public static void main(String[] args) throws Exception {
        Robot robot = new Robot();
        Rectangle screen = new Rectangle(Toolkit.getDefaultToolkit().getScreenSize());
        Rectangle region = new Rectangle(screen.width / 4, screen.height / 4, 400, 300);
        try (PrintWriter out = new PrintWriter(args[0], "UTF-8")) {
            out.printf("%dx%d desktop; median ms per grab over %d grabs each, taken in turns%n", screen.width,
                    screen.height, RUNS);
            out.printf("%-18s %10s %10s %8s %12s%n", "grab", "Robot", "Vision", "ratio", "same pixels");
            row(out, "whole screen", () -> robot.createScreenCapture(screen), Vision::captureScreen);
            row(out, "400x300 region", () -> robot.createScreenCapture(region), () -> Vision.captureScreen(region));
        }
        System.exit(0);
    }

    static void row(PrintWriter out, String name, Supplier<BufferedImage> robot, Supplier<BufferedImage> vision) {
        List<Double> a = new ArrayList<>(), b = new ArrayList<>();
        BufferedImage lastRobot = null, lastVision = null;
        for (int i = 0; i < WARM + RUNS; i++) {
            long t0 = System.nanoTime();
            lastRobot = robot.get();
            long t1 = System.nanoTime();
            lastVision = vision.get();
            long t2 = System.nanoTime();
            if (i >= WARM) {
                a.add((t1 - t0) / 1e6);
                b.add((t2 - t1) / 1e6);
            }
        }
        double ra = median(a), rb = median(b);
        out.printf(Locale.ROOT, "%-18s %10.2f %10.2f %7.1fx %12s%n", name, ra, rb, ra / rb,
                same(lastRobot, lastVision) ? "yes" : "NO");
        out.flush();
    }

    static double median(List<Double> xs) {
        double[] v = xs.stream().mapToDouble(Double::doubleValue).sorted().toArray();
        return v.length % 2 == 1 ? v[v.length / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    }

    static boolean same(BufferedImage a, BufferedImage b) {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
        for (int y = 0; y < a.getHeight(); y++)
            for (int x = 0; x < a.getWidth(); x++)
                if ((a.getRGB(x, y) & 0xffffff) != (b.getRGB(x, y) & 0xffffff)) return false;
        return true;
    }
}
