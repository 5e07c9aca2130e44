// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import vostrel.Match;
import vostrel.Vision;
import vostrel.Word;

/**
 * The live screen through vostrel.Vision, on a private 1280x720 Xvfb
 * (scripts/with-xvfb.sh) with no window manager, from a headless JVM: the
 * grab, the searches on it and the waits. A window of xmessage is the
 * thing that comes and goes.
 */
class VisionScreenTest {
    static final int W = 1280, H = 720;
    static final Duration LONG = Duration.ofSeconds(60);  // a bound, not a wait: the waits end on the event
    static final Duration STEP = Duration.ofMillis(20);

    /** The empty screen, and where the window shows once it is up. */
    static BufferedImage empty;
    static Rectangle window;
    /** A piece of the window: the word "Capture". */
    static BufferedImage piece;
    static Rectangle pieceAt;

    Process shown;

    @TempDir
    static Path dir;

    /** An X program, without the sanitizer runtime a sanitized build preloads into the JVM. */
    static ProcessBuilder tool(String... command) {
        ProcessBuilder b = new ProcessBuilder(command);
        b.environment().remove("LD_PRELOAD");
        return b;
    }

    static Process show() throws IOException {
        return tool("xmessage", "-fn", "12x24", "-geometry", "+300+200", "Hello Capture")
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
    }

    static void close(Process p) throws InterruptedException {
        p.destroy();
        p.waitFor();
    }

    /** The screen once it differs from the empty one and holds still: the window drawn. */
    static BufferedImage untilDrawn() throws InterruptedException {
        BufferedImage before = empty;
        for (int i = 0; i < 600; i++) {
            Thread.sleep(50);
            BufferedImage now = Vision.captureScreen();
            if (!Pictures.samePixels(now, empty) && Pictures.samePixels(now, before)) return now;
            before = now;
        }
        throw new AssertionError("the window never showed");
    }

    @BeforeAll
    static void learnTheWindow() throws Exception {
        assertTrue(GraphicsEnvironment.isHeadless(), "the JVM runs headless");
        assertNotNull(System.getenv("DISPLAY"), "under Xvfb");
        empty = Vision.captureScreen();
        Process p = show();
        try {
            BufferedImage shot = untilDrawn();
            List<Rectangle> changed = Vision.diff(empty, shot);
            assertEquals(1, changed.size(), changed.toString());
            window = changed.get(0);
            List<Word> read = Vision.readText(shot, window);
            Word capture = read.stream().filter(w -> w.text().equals("Capture")).findFirst()
                    .orElseThrow(() -> new AssertionError("no \"Capture\" in " + read));
            pieceAt = capture.bounds();
            pieceAt.grow(2, 2);
            piece = shot.getSubimage(pieceAt.x, pieceAt.y, pieceAt.width, pieceAt.height);
        } finally {
            close(p);
        }
        assertTrue(Vision.waitVanish(piece, LONG, STEP), "the window went away");
    }

    @BeforeEach
    void noWindow() {
        shown = null;
    }

    @AfterEach
    void closeWindow() throws InterruptedException {
        if (shown == null) return;
        close(shown);
        // The server takes the window away once it sees the client gone.
        assertTrue(Vision.waitVanish(piece, LONG, STEP), "the window went away");
    }

    void showAndWait() throws Exception {
        shown = show();
        assertTrue(Vision.waitFor(piece, LONG, STEP).isPresent(), "the window showed");
    }

    // ---- the grab ----------------------------------------------------------

    @Test
    void theGrabHasTheScreensPixels() throws Exception {
        showAndWait();
        BufferedImage grab = Vision.captureScreen();
        assertEquals(BufferedImage.TYPE_3BYTE_BGR, grab.getType());
        assertEquals(W, grab.getWidth());
        assertEquals(H, grab.getHeight());
        // The X server's own picture of its root window, by another client.
        Path root = dir.resolve("root.png");
        Process imp = tool("import", "-window", "root", root.toString()).inheritIO().start();
        assertEquals(0, imp.waitFor());
        assertTrue(Pictures.samePixels(ImageIO.read(root.toFile()), grab), "the grab equals import's picture");
    }

    @Test
    void aRegionIsCutToTheScreen() throws Exception {
        showAndWait();
        BufferedImage whole = Vision.captureScreen();
        record Row(Rectangle asked, Rectangle got) {}
        for (Row row : List.of(
                new Row(window, window),
                new Row(new Rectangle(-10, -20, 100, 50), new Rectangle(0, 0, 90, 30)),
                new Row(new Rectangle(1200, 700, 200, 200), new Rectangle(1200, 700, 80, 20)),
                new Row(new Rectangle(-5, -5, 5000, 5000), new Rectangle(0, 0, W, H)))) {
            BufferedImage part = Vision.captureScreen(row.asked());
            Rectangle g = row.got();
            assertEquals(BufferedImage.TYPE_3BYTE_BGR, part.getType());
            assertTrue(Pictures.samePixels(whole.getSubimage(g.x, g.y, g.width, g.height), part), row.toString());
        }
        for (Rectangle outside : List.of(new Rectangle(W, 0, 10, 10), new Rectangle(0, -10, 10, 10))) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> Vision.captureScreen(outside));
            assertTrue(e.getMessage().endsWith("lies outside the 1280x720 screen"), e.getMessage());
        }
    }

    // ---- searches on the live screen ---------------------------------------

    @Test
    void findsThePieceWhereItWasCut() throws Exception {
        showAndWait();
        Match m = Vision.find(piece, 0.99).orElseThrow();
        assertEquals(pieceAt, m.bounds());
        assertEquals(null, m.parent);
        assertEquals(List.of(m), Vision.findAll(piece, 0.99, 5));
        assertEquals(Optional.of(m), Vision.find(piece, window, 0.99));
        assertEquals(List.of(m), Vision.findAll(piece, new Rectangle(-100, -100, 2000, 2000), 0.99, 5));
        assertEquals(Optional.empty(), Vision.find(piece, new Rectangle(0, 0, 300, 200), 0.99));
        assertThrows(IllegalArgumentException.class, () -> Vision.find(piece, new Rectangle(W, H, 5, 5), 0.5));
    }

    @Test
    void readsAndFindsTheWindowsWords() throws Exception {
        showAndWait();
        List<Match> found = Vision.findText("Capture");
        assertFalse(found.isEmpty());
        assertTrue(pieceAt.contains(found.get(0).bounds()), found.toString());
        // The window alone is recognised afresh: the same word, its box as
        // the engine reads it there.
        Match inWindow = Vision.findText("Capture", window).get(0);
        assertTrue(window.contains(inWindow.bounds()) && inWindow.bounds().intersects(pieceAt), inWindow.toString());
        List<String> texts = new ArrayList<>();
        for (Word w : Vision.readText(window)) texts.add(w.text());
        assertTrue(texts.containsAll(List.of("Hello", "Capture")), texts.toString());
        List<Word> everywhere = Vision.readText();
        assertTrue(everywhere.stream().anyMatch(w -> w.text().equals("Capture") && pieceAt.contains(w.bounds())),
                everywhere.toString());
    }

    // ---- waiting -----------------------------------------------------------

    @Test
    void waitForEndsWhenTheWindowShowsAndWaitVanishWhenItGoes() throws Exception {
        assertEquals(Optional.empty(), Vision.find(piece, 0.99));
        Thread later = new Thread(() -> {
            try {
                Thread.sleep(300);
                shown = show();
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        });
        later.start();
        Optional<Match> seen;
        try {
            seen = Vision.waitFor(piece, window, 0.99, LONG, STEP);
        } finally {
            later.join();
        }
        assertEquals(Optional.of(pieceAt), seen.map(Match::bounds));

        Process closing = shown;
        shown = null;
        Thread closer = new Thread(() -> {
            try {
                Thread.sleep(300);
                close(closing);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        closer.start();
        try {
            assertTrue(Vision.waitVanish(piece, window, 0.99, LONG, STEP));
        } finally {
            closer.join();
        }
        assertEquals(Optional.empty(), Vision.find(piece, 0.99));
    }

    @Test
    void timeoutsEndTheWait() throws Exception {
        // Not there: waitFor gives up once the timeout has passed, no sooner.
        long start = System.nanoTime();
        assertEquals(Optional.empty(), Vision.waitFor(piece, 0.99, Duration.ofMillis(300), Duration.ofMillis(50)));
        long took = System.nanoTime() - start;
        assertTrue(took >= 300_000_000L && took < 30_000_000_000L, took + " ns");
        // A timeout of zero looks once.
        assertEquals(Optional.empty(), Vision.waitFor(piece, 0.99, Duration.ZERO, Duration.ofHours(1)));

        showAndWait();
        start = System.nanoTime();
        assertFalse(Vision.waitVanish(piece, 0.99, Duration.ofMillis(300), Duration.ofMillis(50)));
        took = System.nanoTime() - start;
        assertTrue(took >= 300_000_000L && took < 30_000_000_000L, took + " ns");
        assertTrue(Vision.waitFor(piece, 0.99, Duration.ZERO, Duration.ofHours(1)).isPresent());
        assertFalse(Vision.waitVanish(piece, 0.99, Duration.ZERO, Duration.ofHours(1)));
        // An interval far beyond the timeout: the last look comes at the timeout.
        start = System.nanoTime();
        assertFalse(Vision.waitVanish(piece, 0.99, Duration.ofMillis(200), Duration.ofDays(365 * 1000)));
        took = System.nanoTime() - start;
        assertTrue(took >= 200_000_000L && took < 30_000_000_000L, took + " ns");
    }

    @Test
    void anInterruptEndsTheWait() {
        Thread.currentThread().interrupt();
        long start = System.nanoTime();
        assertThrows(InterruptedException.class, () -> Vision.waitFor(piece, 0.99, LONG, STEP));
        assertFalse(Thread.interrupted(), "the interrupt is taken by the exception");
        assertTrue(System.nanoTime() - start < 20_000_000_000L);

        Thread waiter = new Thread(() -> {
            try {
                Vision.waitFor(piece, 0.99, LONG, STEP);
            } catch (InterruptedException e) {
                return;
            }
            throw new AssertionError("not interrupted");
        });
        waiter.start();
        waiter.interrupt();
        assertTrue(joined(waiter));
    }

    static boolean joined(Thread t) {
        try {
            t.join(20_000);
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
        return !t.isAlive();
    }

    @Test
    void grabsOnManyThreadsAtOnce() throws Exception {
        showAndWait();
        BufferedImage whole = Vision.captureScreen();
        ExecutorService pool = Executors.newFixedThreadPool(6);
        try {
            List<Future<Boolean>> runs = new ArrayList<>();
            for (int i = 0; i < 24; i++) {
                runs.add(pool.submit(() -> Pictures.samePixels(whole, Vision.captureScreen())
                        && Vision.find(piece, 0.99).map(Match::bounds).equals(Optional.of(pieceAt))));
            }
            for (Future<Boolean> run : runs) assertTrue(run.get());
        } finally {
            pool.shutdownNow();
        }
    }
}
