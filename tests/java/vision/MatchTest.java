// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.awt.Point;
import java.awt.Rectangle;
import java.util.function.Consumer;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

import vostrel.Match;
import vostrel.Word;

/** Match and Word as values: their geometry, equality and text. */
class MatchTest {
    @ParameterizedTest
    @CsvSource({
        // x, y, w, h, centre x, centre y
        "10, 20, 31, 17, 25, 28",
        "0, 0, 1, 1, 0, 0",
        "-40, -6, 10, 4, -35, -4",
    })
    void centreAndBoundsOfTheRectangle(int x, int y, int w, int h, int cx, int cy) {
        Match m = new Match(x, y, w, h, 0.5, null);
        assertEquals(new Point(cx, cy), m.center());
        assertEquals(new Rectangle(x, y, w, h), m.bounds());
        Word word = new Word("Save", x, y, w, h, 91.5);
        assertEquals(new Point(cx, cy), word.center());
        assertEquals(new Rectangle(x, y, w, h), word.bounds());
    }

    @Test
    void geometryIsAFreshCopyEachTime() {
        Match m = new Match(1, 2, 3, 4, 1.0, null);
        Rectangle r = m.bounds();
        r.x = 99;
        assertEquals(1, m.bounds().x);
        assertNotSame(m.center(), m.center());
    }

    @Test
    void equalFieldsMakeEqualMatches() {
        Match a = new Match(10, 20, 30, 40, 0.875, "screen.png");
        Match b = new Match(10, 20, 30, 40, 0.875, new String("screen.png"));
        assertEquals(a, b);
        assertEquals(a.hashCode(), b.hashCode());
        // Filled field by field, as the natives fill theirs.
        Match c = new Match();
        c.x = 10;
        c.y = 20;
        c.w = 30;
        c.h = 40;
        c.score = 0.875;
        c.parent = "screen.png";
        assertEquals(a, c);
        assertEquals(new Match(), new Match());
        // Scores as Double.equals takes them.
        assertEquals(new Match(0, 0, 0, 0, Double.NaN, null), new Match(0, 0, 0, 0, Double.NaN, null));
        assertNotEquals(new Match(0, 0, 0, 0, 0.0, null), new Match(0, 0, 0, 0, -0.0, null));
    }

    @Test
    void anyFieldThatDiffersMakesThemDiffer() {
        Consumer<Match>[] changes = table(m -> m.x++, m -> m.y++, m -> m.w++, m -> m.h++,
                m -> m.score = Math.nextUp(m.score), m -> m.parent = "other.png", m -> m.parent = null);
        for (Consumer<Match> change : changes) {
            Match a = new Match(1, 2, 3, 4, 0.5, "screen.png");
            Match b = new Match(1, 2, 3, 4, 0.5, "screen.png");
            change.accept(b);
            assertNotEquals(a, b, b.toString());
            assertNotEquals(b, a, b.toString());
        }
        Match m = new Match(1, 2, 3, 4, 0.5, null);
        assertNotEquals(m, null);
        assertNotEquals(m, "Match");
        assertNotEquals(m, new Match(1, 2, 3, 4, 0.5, null) {});  // another class
    }

    @SafeVarargs
    private static <T> Consumer<T>[] table(Consumer<T>... rows) {
        return rows;
    }

    @Test
    void textShowsEveryField() {
        assertEquals("Match[x=10, y=20, w=32, h=16, score=0.9871, parent=null]",
                new Match(10, 20, 32, 16, 0.98712, null).toString());
        assertEquals("Match[x=-1, y=0, w=0, h=0, score=-1.0000, parent=a b.png]",
                new Match(-1, 0, 0, 0, -1, "a b.png").toString());
    }

    @Test
    void wordsAreRecords() {
        assertEquals(new Word("OK", 1, 2, 3, 4, 50), new Word("OK", 1, 2, 3, 4, 50));
        assertNotEquals(new Word("OK", 1, 2, 3, 4, 50), new Word("Ok", 1, 2, 3, 4, 50));
        assertEquals("Word[text=OK, x=1, y=2, w=3, h=4, confidence=50.0]", new Word("OK", 1, 2, 3, 4, 50).toString());
        assertThrows(NullPointerException.class, () -> new Word(null, 0, 0, 1, 1, 0));
    }
}
