// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Color;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;

import vostrel.Match;
import vostrel.Vision;

/**
 * The template search and the diff of vostrel.Vision on images in memory
 * and in files, with their argument and file errors. Run with no DISPLAY:
 * nothing here may grab the screen.
 */
class VisionImageTest {
    static final Rectangle EXACT = new Rectangle(100, 50, 40, 30);   // the target's exact copy
    static final Rectangle FAINT = new Rectangle(420, 260, 40, 30);  // a copy mixed with noise

    static BufferedImage target;
    static BufferedImage screen;

    @TempDir
    static Path dir;

    @BeforeAll
    static void draw() {
        target = Pictures.noise(40, 30, 1);
        screen = Pictures.desk(640, 400);
        Pictures.paste(screen, target, EXACT.x, EXACT.y);
        Pictures.paste(screen, Pictures.blurred(target, 0.7, 2), FAINT.x, FAINT.y);
    }

    static Match at(Rectangle r, List<Match> found) {
        for (Match m : found) if (m.bounds().equals(r)) return m;
        throw new AssertionError("no match at " + r + " in " + found);
    }

    // ---- template search ---------------------------------------------------

    @Test
    void findsEveryCopyBestFirst() {
        List<Match> found = Vision.findAll(target, screen, 0.3, 5);
        assertEquals(2, found.size(), found.toString());
        assertEquals(EXACT, found.get(0).bounds());
        assertEquals(FAINT, found.get(1).bounds());
        assertTrue(found.get(0).score > 0.999 && found.get(0).score <= 1.0 + 1e-9, found.toString());
        assertTrue(found.get(1).score > 0.3 && found.get(1).score < 0.95, found.toString());
        assertEquals(null, found.get(0).parent);
        assertEquals(Optional.of(found.get(0)), Vision.find(target, screen, 0.3));
        assertEquals(found.subList(0, 1), Vision.findAll(target, screen, 0.3, 1));
        assertEquals(List.of(), Vision.findAll(target, screen, 0.3, 0));
        assertThrows(UnsupportedOperationException.class, () -> found.add(new Match()));
    }

    @Test
    void minScoreIsAPlainLowerBound() {
        double faint = at(FAINT, Vision.findAll(target, screen, 0.3, 5)).score;
        // At exactly its score the faint copy is taken; a hair above, not.
        assertEquals(2, Vision.findAll(target, screen, faint, 5).size());
        assertEquals(List.of(EXACT), bounds(Vision.findAll(target, screen, Math.nextUp(faint), 5)));
        // Not halved: a bound a little above the faint copy's score keeps it out
        // where ScreenMatchProxy's threshold of the same value would let it in.
        double bound = Math.min(1.0, faint + 0.05);
        assertTrue(faint > bound / 2);
        assertEquals(List.of(EXACT), bounds(Vision.findAll(target, screen, bound, 5)));
    }

    static List<Rectangle> bounds(List<Match> found) {
        List<Rectangle> r = new ArrayList<>();
        for (Match m : found) r.add(m.bounds());
        return r;
    }

    @Test
    void regionsAreCutToTheScreenAndResultsStayInScreenCoordinates() {
        Rectangle aroundFaint = new Rectangle(400, 240, 90, 70);
        assertEquals(List.of(FAINT), bounds(Vision.findAll(target, screen, aroundFaint, 0.3, 5)));
        assertEquals(Optional.of(FAINT), Vision.find(target, screen, aroundFaint, 0.3).map(Match::bounds));
        // Beyond the top-left and the bottom-right corners.
        assertEquals(List.of(EXACT), bounds(Vision.findAll(target, screen, new Rectangle(-50, -50, 200, 150), 0.3, 5)));
        assertEquals(List.of(FAINT),
                bounds(Vision.findAll(target, screen, new Rectangle(300, 200, 9999, 9999), 0.3, 5)));
        // A region smaller than the target holds no place of it.
        assertEquals(List.of(), Vision.findAll(target, screen, new Rectangle(100, 50, 39, 30), 0.3, 5));
        // Wholly outside, or far out where x + width passes the largest int.
        for (Rectangle outside : List.of(new Rectangle(640, 0, 50, 50), new Rectangle(-100, 10, 100, 10),
                new Rectangle(Integer.MAX_VALUE - 5, 0, 100, 100))) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> Vision.findAll(target, screen, outside, 0.3, 5));
            assertTrue(e.getMessage().contains("lies outside the 640x400 screen"), e.getMessage());
        }
    }

    @Test
    void nothingFoundIsEmpty() {
        BufferedImage absent = Pictures.noise(40, 30, 99);
        assertEquals(Optional.empty(), Vision.find(absent, screen, 0.8));
        assertEquals(List.of(), Vision.findAll(absent, screen, 0.8, 5));
        // A target larger than the screen fits nowhere.
        assertEquals(List.of(), Vision.findAll(Pictures.desk(700, 20), screen, 0.3, 5));
    }

    @Test
    void filesGiveTheSameMatchesNamingTheirScreen() throws IOException {
        Path targetFile = dir.resolve("target.png");
        Path screenFile = dir.resolve("écran 1.png");
        ImageIO.write(target, "png", targetFile.toFile());
        ImageIO.write(screen, "png", screenFile.toFile());
        List<Match> inMemory = Vision.findAll(target, screen, 0.3, 5);
        List<Match> fromFiles = Vision.findAll(targetFile, screenFile, 0.3, 5);
        assertEquals(inMemory.size(), fromFiles.size());
        for (int i = 0; i < inMemory.size(); i++) {
            Match m = inMemory.get(i), f = fromFiles.get(i);
            assertEquals(new Match(m.x, m.y, m.w, m.h, m.score, screenFile.toString()), f);
        }
        assertEquals(Optional.of(fromFiles.get(0)), Vision.find(targetFile, screenFile, 0.3));
        Rectangle aroundFaint = new Rectangle(400, 240, 90, 70);
        assertEquals(List.of(FAINT), bounds(Vision.findAll(targetFile, screenFile, aroundFaint, 0.3, 5)));
        assertEquals(Optional.of(FAINT), Vision.find(targetFile, screenFile, aroundFaint, 0.3).map(Match::bounds));
    }

    @Test
    void unreadableFilesThrowIOExceptions() throws IOException {
        Path good = dir.resolve("good.png");
        ImageIO.write(target, "png", good.toFile());
        Path missing = dir.resolve("missing.png");
        Path text = Files.writeString(dir.resolve("notes.png"), "not a picture");
        Path empty = Files.createFile(dir.resolve("empty.png"));
        Path folder = Files.createDirectories(dir.resolve("folder.png"));

        NoSuchFileException gone = assertThrows(NoSuchFileException.class, () -> Vision.find(missing, good, 0.9));
        assertEquals(missing.toString(), gone.getMessage());
        assertThrows(NoSuchFileException.class, () -> Vision.findAll(good, missing, 0.9, 3));
        assertThrows(NoSuchFileException.class, () -> Vision.diff(good, missing));
        record Bad(Path file, String reason) {}
        for (Bad bad : List.of(new Bad(text, "not a readable picture"), new Bad(empty, "not a readable picture"),
                new Bad(folder, "not a regular file"))) {
            IOException e = assertThrows(IOException.class, () -> Vision.find(good, bad.file(), 0.9));
            assertEquals("cannot read the screen image " + bad.file() + ": " + bad.reason(), e.getMessage());
            e = assertThrows(IOException.class, () -> Vision.find(bad.file(), good, 0.9));
            assertEquals("cannot read the target image " + bad.file() + ": " + bad.reason(), e.getMessage());
        }
    }

    // ---- arguments ---------------------------------------------------------

    /** Every public method with one argument null: a NullPointerException naming it, before any work. */
    @Test
    void nullArgumentsThrowNullPointerException() {
        BufferedImage t = target, s = screen;
        Rectangle r = new Rectangle(0, 0, 10, 10);
        Path p = dir.resolve("x.png");
        Duration d = Duration.ofMillis(10);
        record Row(String argument, Executable call) {}
        List<Row> rows = List.of(
                new Row("target", () -> Vision.find((BufferedImage) null, s, 0.9)),
                new Row("screen", () -> Vision.find(t, (BufferedImage) null, 0.9)),
                new Row("region", () -> Vision.find(t, s, (Rectangle) null, 0.9)),
                new Row("target", () -> Vision.findAll((BufferedImage) null, s, 0.9, 1)),
                new Row("screen", () -> Vision.findAll(t, (BufferedImage) null, 0.9, 1)),
                new Row("region", () -> Vision.findAll(t, s, null, 0.9, 1)),
                new Row("target", () -> Vision.find((Path) null, p, 0.9)),
                new Row("screen", () -> Vision.find(p, (Path) null, 0.9)),
                new Row("region", () -> Vision.findAll(p, p, (Rectangle) null, 0.9, 1)),
                new Row("target", () -> Vision.find((BufferedImage) null, 0.9)),
                new Row("target", () -> Vision.findAll((BufferedImage) null, r, 0.9, 1)),
                new Row("region", () -> Vision.find(t, (Rectangle) null, 0.9)),
                new Row("word", () -> Vision.findText(null, s)),
                new Row("screen", () -> Vision.findText("OK", (BufferedImage) null)),
                new Row("screen", () -> Vision.findText("OK", (Path) null)),
                new Row("region", () -> Vision.findText("OK", (Rectangle) null)),
                new Row("word", () -> Vision.findText((String) null)),
                new Row("screen", () -> Vision.readText((BufferedImage) null)),
                new Row("region", () -> Vision.readText(s, null)),
                new Row("screen", () -> Vision.readText((Path) null)),
                new Row("region", () -> Vision.readText((Rectangle) null)),
                new Row("first", () -> Vision.diff(null, s)),
                new Row("second", () -> Vision.diff(s, (BufferedImage) null)),
                new Row("picture", () -> Vision.diff(s, s, null)),
                new Row("first", () -> Vision.diff((Path) null, p)),
                new Row("picture", () -> Vision.diff(p, p, null)),
                new Row("region", () -> Vision.captureScreen(null)),
                new Row("target", () -> Vision.waitFor(null, d, d)),
                new Row("timeout", () -> Vision.waitFor(t, null, d)),
                new Row("interval", () -> Vision.waitFor(t, 0.9, d, null)),
                new Row("region", () -> Vision.waitFor(t, null, 0.9, d, d)),
                new Row("target", () -> Vision.waitVanish(null, d, d)),
                new Row("timeout", () -> Vision.waitVanish(t, 0.9, null, d)),
                new Row("region", () -> Vision.waitVanish(t, null, 0.9, d, d)));
        for (Row row : rows) {
            NullPointerException e = assertThrows(NullPointerException.class, row.call(), row.argument());
            assertEquals(row.argument(), e.getMessage());
        }
    }

    /** Values a method does not take: an IllegalArgumentException saying which, before any work. */
    @Test
    void badValuesThrowIllegalArgumentException() {
        BufferedImage t = target, s = screen;
        Duration d = Duration.ofMillis(10);
        record Row(String message, Executable call) {}
        List<Row> rows = List.of(
                new Row("minScore NaN is not a score from -1 to 1", () -> Vision.find(t, s, Double.NaN)),
                new Row("minScore 1.5 is not a score from -1 to 1", () -> Vision.findAll(t, s, 1.5, 1)),
                new Row("minScore -1.01 is not a score from -1 to 1", () -> Vision.find(t, -1.01)),
                new Row("max -1 is negative", () -> Vision.findAll(t, s, 0.9, -1)),
                new Row("max -2 is negative", () -> Vision.findAll(t, 0.9, -2)),
                new Row("the region (0, 0, 0, 10) is empty", () -> Vision.find(t, s, new Rectangle(0, 0, 0, 10), 0.9)),
                new Row("the region (5, 5, 10, -1) is empty", () -> Vision.captureScreen(new Rectangle(5, 5, 10, -1))),
                new Row("the region (0, 0, 0, 0) is empty", () -> Vision.readText(new Rectangle())),
                new Row("the word is empty", () -> Vision.findText("", s)),
                new Row("\"Save as\" is more than one word: the engine reads words", () -> Vision.findText("Save as")),
                new Row("\"a\tb\" is more than one word: the engine reads words", () -> Vision.findText("a\tb", s)),
                new Row("the timeout PT-0.001S is negative", () -> Vision.waitFor(t, Duration.ofMillis(-1), d)),
                new Row("the interval PT0S is not positive", () -> Vision.waitVanish(t, d, Duration.ZERO)),
                new Row("the interval PT-1S is not positive", () -> Vision.waitFor(t, d, Duration.ofSeconds(-1))),
                new Row("minScore 2.0 is not a score from -1 to 1", () -> Vision.waitFor(t, 2.0, d, d)),
                new Row("the images differ in size: 640 x 400 and 641 x 400",
                        () -> Vision.diff(s, Pictures.desk(641, 400))));
        for (Row row : rows) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, row.call(), row.message());
            assertEquals(row.message(), e.getMessage());
        }
    }

    // ---- diff --------------------------------------------------------------

    @Test
    void diffFindsTheChangedBlock() {
        BufferedImage after = Pictures.copy(screen);
        Rectangle block = new Rectangle(300, 100, 30, 20);
        Pictures.fill(after, block, Color.RED);
        List<Rectangle> regions = Vision.diff(screen, after);
        assertEquals(1, regions.size(), regions.toString());
        Rectangle r = regions.get(0);
        // The detection widens and closes the change before it traces it: the
        // box lies within a few pixels of the block.
        Rectangle grown = new Rectangle(block);
        grown.grow(4, 4);
        assertTrue(grown.contains(r) && r.contains(new Rectangle(block.x + 3, block.y + 3, block.width - 6,
                block.height - 6)), r.toString());

        assertEquals(List.of(), Vision.diff(screen, Pictures.copy(screen)));
        BufferedImage speck = Pictures.copy(screen);
        Pictures.fill(speck, new Rectangle(10, 10, 4, 4), Color.RED);  // 16 pixels: below the 20 that count
        assertEquals(List.of(), Vision.diff(screen, speck));
    }

    @Test
    void diffWritesTheMarkedPictureOrThrows() throws IOException {
        BufferedImage after = Pictures.copy(screen);
        Pictures.fill(after, new Rectangle(300, 100, 30, 20), Color.RED);
        Path picture = dir.resolve("marked.png");
        List<Rectangle> regions = Vision.diff(screen, after, picture);
        assertEquals(Vision.diff(screen, after), regions);
        BufferedImage marked = ImageIO.read(picture.toFile());
        assertEquals(640, marked.getWidth());
        assertEquals(400, marked.getHeight());
        assertFalse(Pictures.samePixels(marked, after), "the changes are marked");
        // Nothing changed: the picture is written all the same, unmarked.
        Path still = dir.resolve("still.png");
        assertEquals(List.of(), Vision.diff(screen, screen, still));
        assertTrue(Pictures.samePixels(ImageIO.read(still.toFile()), screen));

        Path nowhere = dir.resolve("no-such-folder").resolve("marked.png");
        IOException e = assertThrows(IOException.class, () -> Vision.diff(screen, after, nowhere));
        assertTrue(e.getMessage().startsWith("cannot write the picture " + nowhere + ": "), e.getMessage());
        Path unknown = dir.resolve("marked.unknown-format");
        e = assertThrows(IOException.class, () -> Vision.diff(screen, after, unknown));
        assertTrue(e.getMessage().contains("no picture format is known"), e.getMessage());
        assertFalse(Files.exists(unknown));

        // Files: the same regions and picture.
        Path first = dir.resolve("first.png"), second = dir.resolve("second.png");
        ImageIO.write(screen, "png", first.toFile());
        ImageIO.write(after, "png", second.toFile());
        assertEquals(regions, Vision.diff(first, second));
        Path fromFiles = dir.resolve("from-files.png");
        assertEquals(regions, Vision.diff(first, second, fromFiles));
        assertTrue(Pictures.samePixels(marked, ImageIO.read(fromFiles.toFile())));
    }

    // ---- threads -----------------------------------------------------------

    @Test
    void callsOnManyThreadsAtOnceGiveTheSameResults() throws Exception {
        BufferedImage after = Pictures.copy(screen);
        Pictures.fill(after, new Rectangle(300, 100, 30, 20), Color.RED);
        List<Match> matches = Vision.findAll(target, screen, 0.3, 5);
        List<Rectangle> regions = Vision.diff(screen, after);
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<Boolean>> runs = new ArrayList<>();
            for (int i = 0; i < 32; i++) {
                runs.add(pool.submit(() -> matches.equals(Vision.findAll(target, screen, 0.3, 5))
                        && regions.equals(Vision.diff(screen, after))));
            }
            for (Future<Boolean> run : runs) assertTrue(run.get());
        } finally {
            pool.shutdownNow();
        }
    }
}
