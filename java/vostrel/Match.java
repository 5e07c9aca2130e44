// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.awt.Point;
import java.awt.Rectangle;
import java.util.Locale;
import java.util.Objects;

/**
 * One result of a search on a screen image: a rectangle in pixels (origin at
 * the top-left corner of the screen image), a score and the screen it was
 * found on.
 *
 * <pre>{@code
 * Optional<Match> ok = Vision.find(okButton, screen, 0.9);
 * ok.ifPresent(m -> robot.mouseMove(m.center().x, m.center().y));
 * }</pre>
 *
 * <p>A Match is a value: two are {@link #equals equal} when all six fields
 * are. The fields stay public and writable, for the natives and for code
 * written against them; a Match that is a key of a hash map or an element
 * of a hash set must not be changed while it is one.
 *
 * <p>The natives of {@link ScreenMatchProxy} create these objects without
 * running a constructor and fill the public fields directly.
 */
public class Match {
    /** Left edge, in pixels. */
    public int x;
    /** Top edge, in pixels. */
    public int y;
    /** Width, in pixels. */
    public int w;
    /** Height, in pixels. */
    public int h;
    /**
     * Higher is better: the correlation coefficient (-1 to 1) of a template
     * match, the vote count of a text match, 0.0 for a difference region.
     */
    public double score;
    /**
     * The screen image path exactly as passed to the search (the same String
     * object; for the {@link java.nio.file.Path} forms of {@link Vision}, the
     * path's {@code toString()}); null for difference regions and for
     * screens in memory or on the live screen.
     */
    public String parent;

    /** The empty match: all fields 0 or null. */
    public Match() {
    }

    /**
     * A match with the given fields.
     *
     * @param x      left edge
     * @param y      top edge
     * @param w      width
     * @param h      height
     * @param score  the score; higher is better
     * @param parent the screen image path, or null
     */
    public Match(int x, int y, int w, int h, double score, String parent) {
        this.x = x;
        this.y = y;
        this.w = w;
        this.h = h;
        this.score = score;
        this.parent = parent;
    }

    /**
     * The middle of the rectangle, rounded towards its top-left corner: the
     * place to click.
     *
     * @return a new point ({@code x + w / 2}, {@code y + h / 2})
     */
    public Point center() {
        return new Point(x + w / 2, y + h / 2);
    }

    /**
     * The rectangle.
     *
     * @return a new rectangle ({@code x}, {@code y}, {@code w}, {@code h})
     */
    public Rectangle bounds() {
        return new Rectangle(x, y, w, h);
    }

    /**
     * Whether the other object is a Match of the same class with equal
     * fields: the scores compared as by {@link Double#equals}, the parents
     * by {@link String#equals} (or both null).
     */
    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (other == null || other.getClass() != getClass()) return false;
        Match m = (Match) other;
        return x == m.x && y == m.y && w == m.w && h == m.h
                && Double.compare(score, m.score) == 0 && Objects.equals(parent, m.parent);
    }

    /** A hash code of the six fields, consistent with {@link #equals}. */
    @Override
    public int hashCode() {
        return Objects.hash(x, y, w, h, score, parent);
    }

    /**
     * The fields in one line, the score to four decimals, for example
     * {@code Match[x=10, y=20, w=32, h=16, score=0.9871, parent=null]}.
     */
    @Override
    public String toString() {
        return String.format(Locale.ROOT, "Match[x=%d, y=%d, w=%d, h=%d, score=%.4f, parent=%s]",
                x, y, w, h, score, parent);
    }
}
