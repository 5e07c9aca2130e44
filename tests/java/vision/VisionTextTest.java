// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

import javax.imageio.ImageIO;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import vostrel.Match;
import vostrel.Vision;
import vostrel.Word;

/**
 * Character recognition through vostrel.Vision: readText's words, and
 * findText's whole words before the tolerant votes. Run with no DISPLAY.
 */
class VisionTextTest {
    static final List<String> WORDS = List.of("Submit", "Submitted", "submit", "Cancel");

    static BufferedImage screen;
    static List<Word> words;

    @TempDir
    static Path dir;

    @BeforeAll
    static void draw() {
        screen = Pictures.text(480, 160, 28, "Submit Submitted", "submit Cancel");
        words = Vision.readText(screen);
    }

    static Rectangle box(String text) {
        for (Word w : words) if (w.text().equals(text)) return w.bounds();
        throw new AssertionError("no word " + text + " in " + words);
    }

    static List<String> texts(List<Word> read) {
        List<String> t = new ArrayList<>();
        for (Word w : read) t.add(w.text());
        return t;
    }

    @Test
    void readTextListsEveryWordWithItsBoxAndConfidence() {
        assertEquals(WORDS, texts(words));
        Rectangle image = new Rectangle(0, 0, 480, 160);
        for (Word w : words) {
            assertTrue(image.contains(w.bounds()) && w.w() > 40 && w.h() > 10, w.toString());
            assertTrue(w.confidence() > 50 && w.confidence() <= 100, w.toString());
        }
        // Drawn on the first line (baseline 50) and the second (120), from x = 10.
        assertTrue(box("Submit").y < 50 && box("Submit").y > 20 && box("Cancel").y > 90, words.toString());
        assertTrue(box("Submit").x >= 10 && box("Submit").x < 16 && box("Submitted").x > box("Submit").x + 80);
        assertThrows(UnsupportedOperationException.class, () -> words.add(null));
    }

    @Test
    void findTextGivesTheWholeWordFirstThenTheVotes() {
        List<Match> found = Vision.findText("Submit", screen);
        assertTrue(found.size() >= 3, found.toString());
        // The word itself, case and all, with the most votes any of its letters has.
        assertEquals(box("Submit"), found.get(0).bounds());
        assertTrue(found.get(0).score >= 6, found.toString());
        // Then the longer word and the other case, by their votes; nothing on
        // Cancel, nothing twice.
        List<Match> rest = found.subList(1, found.size());
        assertTrue(rest.stream().anyMatch(m -> m.bounds().intersects(box("Submitted"))), found.toString());
        assertTrue(rest.stream().anyMatch(m -> m.bounds().intersects(box("submit"))), found.toString());
        for (Match m : rest) {
            assertFalse(m.bounds().intersects(box("Submit")), found.toString());
            assertFalse(m.bounds().intersects(box("Cancel")), found.toString());
            assertTrue(m.score >= 6, found.toString());
        }

        // The other case: its own word comes first.
        List<Match> lower = Vision.findText("submit", screen);
        assertEquals(box("submit"), lower.get(0).bounds());
        assertTrue(lower.stream().skip(1).anyMatch(m -> m.bounds().intersects(box("Submit"))), lower.toString());

        List<Match> cancel = Vision.findText("Cancel", screen);
        assertEquals(box("Cancel"), cancel.get(0).bounds());
        assertEquals(List.of(), Vision.findText("Absent", screen));
    }

    @Test
    void aRegionIsReadAloneWhereverItLies() {
        // The second line, out to the right and bottom edges (search_text's
        // region rule would read the whole screen for such a region).
        Rectangle second = new Rectangle(0, 80, 480, 80);
        List<Word> read = Vision.readText(screen, second);
        assertEquals(List.of("submit", "Cancel"), texts(read));
        // In screen coordinates: where the whole screen's reading has it, to
        // the pixel the engine's box on a band of other lines may differ by.
        Rectangle alone = read.get(0).bounds(), whole = box("submit");
        assertTrue(Math.abs(alone.x - whole.x) <= 1 && Math.abs(alone.y - whole.y) <= 1
                && Math.abs(alone.width - whole.width) <= 1 && Math.abs(alone.height - whole.height) <= 1,
                alone + " alone, " + whole + " in the whole screen");
        List<Match> found = Vision.findText("Submit", screen, second);
        assertFalse(found.isEmpty());
        // No whole word there, only the votes for the other case.
        for (Match m : found) assertTrue(second.contains(m.bounds()), found.toString());
        assertTrue(found.get(0).bounds().intersects(box("submit")), found.toString());

        // Cut to the screen; a region the engine cannot read is refused.
        assertEquals(WORDS, texts(Vision.readText(screen, new Rectangle(-100, -100, 1000, 1000))));
        IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                () -> Vision.readText(screen, new Rectangle(10, 10, 3, 3)));
        assertTrue(e.getMessage().contains("outside the sizes the OCR engine handles"), e.getMessage());
        assertThrows(IllegalArgumentException.class, () -> Vision.findText("OK", screen, new Rectangle(480, 0, 5, 5)));
    }

    @Test
    void aBlankScreenHasNoWords() {
        BufferedImage blank = Pictures.text(300, 100, 20);
        assertEquals(List.of(), Vision.readText(blank));
        assertEquals(List.of(), Vision.findText("Submit", blank));
    }

    @Test
    void filesAreReadAsTheyAreInMemory() throws IOException {
        Path file = dir.resolve("form.png");
        ImageIO.write(screen, "png", file.toFile());
        assertEquals(words, Vision.readText(file));
        assertEquals(Vision.findText("Submit", screen), Vision.findText("Submit", file));
        Rectangle second = new Rectangle(0, 80, 480, 80);
        assertEquals(Vision.readText(screen, second), Vision.readText(file, second));
        assertEquals(Vision.findText("Cancel", screen, second), Vision.findText("Cancel", file, second));
        Path missing = dir.resolve("missing.png");
        assertThrows(NoSuchFileException.class, () -> Vision.readText(missing));
        assertThrows(NoSuchFileException.class, () -> Vision.findText("OK", missing));
    }

    @Test
    void recognitionsOnSeveralThreadsTakeTurns() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(3);
        try {
            List<Future<List<Word>>> runs = new ArrayList<>();
            for (int i = 0; i < 3; i++) runs.add(pool.submit(() -> Vision.readText(screen)));
            for (Future<List<Word>> run : runs) assertEquals(words, run.get());
        } finally {
            pool.shutdownNow();
        }
    }
}
