// SPDX-License-Identifier: Apache-2.0
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.util.Random;

/** The pictures the Vision tests search, drawn in memory. */
final class Pictures {
    private Pictures() {
    }

    /** Grey noise, the same for the same seed. */
    static BufferedImage noise(int w, int h, long seed) {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        Random random = new Random(seed);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int v = random.nextInt(256);
                image.setRGB(x, y, v << 16 | v << 8 | v);
            }
        }
        return image;
    }

    /** A smooth desk of the given size: nothing on it looks like a target. */
    static BufferedImage desk(int w, int h) {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                image.setRGB(x, y, (60 + x * 100 / w) << 16 | (80 + y * 100 / h) << 8 | 140);
            }
        }
        return image;
    }

    static void paste(BufferedImage onto, BufferedImage piece, int x, int y) {
        Graphics2D g = onto.createGraphics();
        g.drawImage(piece, x, y, null);
        g.dispose();
    }

    /** The piece mixed with other noise: weight 1 is the piece itself. */
    static BufferedImage blurred(BufferedImage piece, double weight, long seed) {
        BufferedImage other = noise(piece.getWidth(), piece.getHeight(), seed);
        BufferedImage out = new BufferedImage(piece.getWidth(), piece.getHeight(), BufferedImage.TYPE_3BYTE_BGR);
        for (int y = 0; y < piece.getHeight(); y++) {
            for (int x = 0; x < piece.getWidth(); x++) {
                int a = piece.getRGB(x, y) & 0xff, b = other.getRGB(x, y) & 0xff;
                int v = (int) Math.round(weight * a + (1 - weight) * b);
                out.setRGB(x, y, v << 16 | v << 8 | v);
            }
        }
        return out;
    }

    static BufferedImage copy(BufferedImage image) {
        BufferedImage out = new BufferedImage(image.getWidth(), image.getHeight(), BufferedImage.TYPE_3BYTE_BGR);
        paste(out, image, 0, 0);
        return out;
    }

    static void fill(BufferedImage image, Rectangle r, Color colour) {
        Graphics2D g = image.createGraphics();
        g.setColor(colour);
        g.fill(r);
        g.dispose();
    }

    /** Black lines of text on white, in a plain sans-serif font of the given size, one line each 70 pixels. */
    static BufferedImage text(int w, int h, int size, String... lines) {
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
        Graphics2D g = image.createGraphics();
        g.setColor(Color.WHITE);
        g.fillRect(0, 0, w, h);
        g.setColor(Color.BLACK);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setFont(new Font("DejaVu Sans", Font.PLAIN, size));
        for (int i = 0; i < lines.length; i++) g.drawString(lines[i], 10, 50 + 70 * i);
        g.dispose();
        return image;
    }

    /** Whether every pixel of a equals the one of b (alpha aside). */
    static boolean samePixels(BufferedImage a, BufferedImage b) {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return false;
        for (int y = 0; y < a.getHeight(); y++) {
            for (int x = 0; x < a.getWidth(); x++) {
                if ((a.getRGB(x, y) & 0xffffff) != (b.getRGB(x, y) & 0xffffff)) return false;
            }
        }
        return true;
    }

    static boolean overlap(Rectangle a, Rectangle b) {
        return a.intersects(b);
    }
}
