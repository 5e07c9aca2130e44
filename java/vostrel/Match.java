package vostrel;

import java.util.Locale;

/**
 * One result of a search on a screen image: a rectangle in pixels (origin at
 * the top-left corner of the screen image), a score and the screen it was
 * found on.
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
     * object); null for difference regions.
     */
    public String parent;

    /** The empty record: all zero, no parent. */
    public Match() {
    }

    /** A record of the rectangle (x, y, w, h), its score and the screen searched. */
    public Match(int x, int y, int w, int h, double score, String parent) {
        this.x = x;
        this.y = y;
        this.w = w;
        this.h = h;
        this.score = score;
        this.parent = parent;
    }

    @Override
    public String toString() {
        return String.format(Locale.ROOT, "Match[x=%d, y=%d, w=%d, h=%d, score=%.4f, parent=%s]",
                x, y, w, h, score, parent);
    }
}
