// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.awt.Point;
import java.awt.Rectangle;
import java.util.Objects;

/**
 * One word that the character recognition read on a screen image, as
 * {@link Vision#readText(java.awt.image.BufferedImage)} lists them: its
 * text, its box in pixels of the whole screen image (origin at the top-left
 * corner) and how sure the recognition engine is of it.
 *
 * <pre>{@code
 * for (Word word : Vision.readText(screen)) {
 *     if (word.confidence() > 80) System.out.println(word.text() + " at " + word.center());
 * }
 * }</pre>
 *
 * @param text       the word as read, never empty (a character the engine
 *                   could not make out may stand as {@code ~})
 * @param x          left edge of the box
 * @param y          top edge of the box
 * @param w          width of the box
 * @param h          height of the box
 * @param confidence the engine's confidence in the word, 0 (a guess) to 100
 */
public record Word(String text, int x, int y, int w, int h, double confidence) {
    /**
     * A word with the given text, box and confidence.
     *
     * @param text       the word as read
     * @param x          left edge of the box
     * @param y          top edge of the box
     * @param w          width of the box
     * @param h          height of the box
     * @param confidence the engine's confidence in the word, 0 to 100
     * @throws NullPointerException if text is null
     */
    public Word {
        Objects.requireNonNull(text, "text");
    }

    /**
     * The middle of the box, rounded towards its top-left corner.
     *
     * @return a new point ({@code x + w / 2}, {@code y + h / 2})
     */
    public Point center() {
        return new Point(x + w / 2, y + h / 2);
    }

    /**
     * The box.
     *
     * @return a new rectangle ({@code x}, {@code y}, {@code w}, {@code h})
     */
    public Rectangle bounds() {
        return new Rectangle(x, y, w, h);
    }
}
