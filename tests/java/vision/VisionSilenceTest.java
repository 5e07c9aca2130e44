// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import vostrel.ScreenMatchProxy;
import vostrel.Vision;

/**
 * Nothing of vostrel.Vision writes to the process's standard output or
 * error, on any path, good or bad: a child JVM calls every kind of method
 * and its two streams, as the operating system sees them, must stay empty.
 * The same child calling ScreenMatchProxy shows that the natives' own lines
 * would be seen. Runs under Xvfb, for the live forms.
 */
class VisionSilenceTest {
    @TempDir
    Path dir;

    record Output(int status, String out, String err) {}

    Output child(String mode) throws Exception {
        String classPath = location(Vision.class) + File.pathSeparator + location(VisionSilenceTest.class);
        Path out = dir.resolve(mode + ".out"), err = dir.resolve(mode + ".err");
        Process p = new ProcessBuilder(Path.of(System.getProperty("java.home"), "bin", "java").toString(),
                "-Djava.awt.headless=true", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", classPath, "VisionSilenceTest", mode, dir.toString())
                .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
        int status = p.waitFor();
        return new Output(status, Files.readString(out), Files.readString(err));
    }

    static String location(Class<?> c) throws Exception {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    }

    @Test
    void theFacadeNeverPrints() throws Exception {
        Output o = child("vision");
        assertEquals(new Output(0, "", ""), o);
    }

    @Test
    void theChildWouldSeeTheNativesLines() throws Exception {
        Output o = child("proxy");
        assertEquals(0, o.status(), o.toString());
        assertTrue(o.out().contains("[JNI] Run screenMatch: "), o.toString());
        assertTrue(o.err().contains("[JNI] screenMatch: the target image is null; nothing searched"), o.toString());
    }

    /** The child: runs the calls of a mode; any exception not expected makes its status 1. */
    public static void main(String[] args) throws Exception {
        Path dir = Path.of(args[1]);
        BufferedImage target = Pictures.noise(30, 20, 1);
        BufferedImage screen = Pictures.text(400, 160, 24, "Submit Cancel");
        Pictures.paste(screen, target, 300, 100);
        Path targetFile = dir.resolve("target.png"), screenFile = dir.resolve("screen.png");
        ImageIO.write(target, "png", targetFile.toFile());
        ImageIO.write(screen, "png", screenFile.toFile());
        if (args[0].equals("proxy")) {
            ScreenMatchProxy.screenMatch(targetFile.toString(), screenFile.toString(), 0.9, 3);
            ScreenMatchProxy.screenMatch(null, screen, 0.9, 3);
            return;
        }
        BufferedImage after = Pictures.copy(screen);
        Pictures.fill(after, new Rectangle(20, 20, 30, 30), Color.RED);
        Path missing = dir.resolve("missing.png"), junk = Files.writeString(dir.resolve("junk.png"), "junk");
        Rectangle region = new Rectangle(0, 0, 200, 100);
        Duration d = Duration.ofMillis(50);
        List<Runnable> expectedFailures = new ArrayList<>();
        Vision.findAll(target, screen, 0.5, 3);
        Vision.find(targetFile, screenFile, region, 0.5);
        Vision.findText("Submit", screen);
        Vision.readText(screenFile);
        Vision.diff(screen, after, dir.resolve("marked.png"));
        Vision.diff(screenFile, screenFile);
        Vision.captureScreen(region);
        Vision.find(target, 0.9);
        Vision.findText("Submit");
        Vision.waitFor(target, d, d);
        Vision.waitVanish(target, d, d);
        expectedFailures.add(() -> Vision.find(target, screen, new Rectangle(500, 500, 5, 5), 0.5));
        expectedFailures.add(() -> Vision.readText(screen, new Rectangle(0, 0, 2, 2)));
        expectedFailures.add(() -> Vision.diff(screen, Pictures.desk(10, 10)));
        expectedFailures.add(() -> Vision.captureScreen(new Rectangle(-50, 0, 10, 10)));
        expectedFailures.add(() -> Vision.find(null, screen, 0.5));
        expectedFailures.add(() -> Vision.findAll(target, screen, 7, 1));
        for (Runnable call : expectedFailures) {
            try {
                call.run();
                System.exit(1);
            } catch (IllegalArgumentException | NullPointerException e) {
                // expected
            }
        }
        for (Path bad : List.of(missing, junk)) {
            try {
                Vision.find(bad, screenFile, 0.5);
                System.exit(1);
            } catch (java.io.IOException e) {
                // expected
            }
            try {
                Vision.diff(screen, after, dir.resolve("none").resolve("x.png"));
                System.exit(1);
            } catch (java.io.IOException e) {
                // expected
            }
        }
    }
}
