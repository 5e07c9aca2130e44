// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.awt.image.BufferedImage;

/**
 * Searches on screen images, in files or in memory, done by the native
 * library "vision" (libvision.so): from java.library.path, else the file
 * named by the system property {@code vostrel.vision.library}, else the copy
 * inside vostrel.jar, else the installed library that the Debian package's
 * jar names (see docs/java.md).
 *
 * <p>Every method returns a new array, never null: an empty array when
 * nothing was found, when an image cannot be loaded (the library says why on
 * standard error) and when an argument is null (nothing is searched then).
 * The only exception these methods throw is one raised by the virtual machine
 * itself, such as an {@link OutOfMemoryError} while the results are created.
 *
 * <p>The library prints the progress lines of the file searches, beginning
 * with "[JNI] ", on the process's standard output, each line whole in one
 * write, so that lines of calls on several threads never mix. Paths are
 * passed to the system as UTF-8. Every method may be called from several
 * threads at once. Text searches are safe so too: each recognition engine
 * serves one call at a time, and the library keeps up to four (one a
 * processor), so searches on several threads run side by side or wait for
 * an engine; each call gets the same result it would get alone.
 */
public final class ScreenMatchProxy {
    static {
        // Called here, so that the library belongs to this class's loader.
        try {
            System.loadLibrary("vision");
        } catch (UnsatisfiedLinkError e) {
            NativeLibrary.loadElsewhere("vision", "vostrel.vision.library", e);
        }
    }

    private ScreenMatchProxy() {
    }

    /**
     * Finds up to {@code n} separate places of the target picture on the
     * screen image, at the picture's own size, best score first. A place is
     * taken while its score exceeds {@code threshold / 2}.
     *
     * @param target    path of the target picture
     * @param screen    path of the screen image; each result's
     *                  {@link Match#parent} is this very String
     * @param threshold a place is taken while its correlation score
     *                  exceeds half of this
     * @param n         the most results wanted; negative means no limit
     */
    public static native Match[] screenMatch(String target, String screen, double threshold, int n);

    /**
     * Finds up to {@code n} places of a text on the screen image by character
     * recognition, highest score first; the score is the number of
     * recognised characters that agree with the text.
     *
     * @param text      the text to find
     * @param screen    path of the screen image; each result's
     *                  {@link Match#parent} is this very String
     * @param threshold lowest score accepted
     * @param n         the most results wanted
     */
    public static native Match[] screenMatchByOCR(String text, String screen, double threshold, int n);

    /**
     * Finds the regions in which two screen images of equal size differ. Each
     * region has score 0.0 and a null parent. When changes were found, a copy
     * of the second image with the changes marked is written to
     * "/tmp/diff-SECONDS.png", following the output rule of
     * {@link #screenDiff(String, String, String)}; the path is printed after
     * "[JNI] Diff output: " only when this call wrote that file (otherwise
     * standard error says why there is none). Calls in the same second share
     * the name, so a call may find another's picture there: a caller that
     * needs its own picture passes its own path to the three-argument form.
     *
     * @param first  path of the earlier screen image
     * @param second path of the later screen image
     */
    public static native Match[] screenDiff(String first, String second);

    /**
     * As {@link #screenDiff(String, String)}, with the difference image
     * written to the caller's path, or not at all when {@code outputPath} is
     * null.
     *
     * <p>Output rule: the picture (its format chosen by the extension of the
     * path) is written into a fresh file created exclusively beside the path,
     * in the same folder, readable by its owner only, and then renamed onto
     * the path. Whatever was at the path (a file, or a link, which is replaced
     * and never written through) is replaced only by a complete picture; when
     * nothing is written (fewer than 20 pixels changed, an image that cannot
     * be loaded) or the rename is refused (a folder of that name, a file of
     * another user in a shared folder), the path is left as it was, no
     * temporary file stays behind, standard error says what happened, and no
     * "[JNI] Diff output: " line is printed. The regions are returned either
     * way.
     *
     * @param first      path of the earlier screen image
     * @param second     path of the later screen image
     * @param outputPath where the marked copy of the second image goes; null
     *                   for none
     */
    public static native Match[] screenDiff(String first, String second, String outputPath);

    // ---- images in memory ---------------------------------------------------
    //
    // The same searches on images held in memory, with the same results and
    // scores as on the same pixels saved as PNG files. Each result's parent
    // is null. These methods print no progress lines; a null image gives an
    // empty array (with a line on standard error saying why).
    //
    // The pixels are read straight from the image's own array for
    // TYPE_3BYTE_BGR, TYPE_INT_RGB, TYPE_INT_ARGB, TYPE_4BYTE_ABGR and
    // TYPE_BYTE_GRAY, sub-images included (alpha is ignored, as when a PNG
    // is read in colour). Images of any other type are converted once with
    // BufferedImage.getRGB into non-premultiplied sRGB. While a template
    // search or a diff runs, the virtual machine holds the arrays still
    // (no garbage collection can move them).

    /**
     * {@link #screenMatch(String, String, double, int)} on images in memory,
     * over the whole screen.
     */
    public static Match[] screenMatch(BufferedImage target, BufferedImage screen, double threshold, int n) {
        return screenMatch(target, screen, threshold, n, 0, 0, 0, 0);
    }

    /**
     * Finds up to {@code n} separate places of the target picture on the
     * screen image, at the picture's own size, best score first, within the
     * region {@code x, y, w, h} of the screen (cut to the screen; {@code w}
     * or {@code h} below 1 means the whole screen). The results are in
     * screen coordinates. A region wholly outside the screen finds nothing.
     *
     * @param threshold a place is taken while its correlation score
     *                  exceeds half of this
     * @param n         the most results wanted; negative means no limit
     */
    public static Match[] screenMatch(BufferedImage target, BufferedImage screen, double threshold, int n,
                                      int x, int y, int w, int h) {
        return matchImage(ImagePixels.of(target), ImagePixels.of(screen), threshold, n, x, y, w, h);
    }

    /**
     * {@link #screenMatchByOCR(String, String, double, int)} on a screen
     * image in memory, over the whole screen. Colour pixels are turned grey
     * with the same weights as when a colour PNG is read grey.
     */
    public static Match[] screenMatchByOCR(String text, BufferedImage screen, double threshold, int n) {
        return screenMatchByOCR(text, screen, threshold, n, 0, 0, 0, 0);
    }

    /**
     * Finds up to {@code n} places of a text on the screen image by character
     * recognition within the region {@code x, y, w, h} of the screen (cut
     * to the screen, edges included; {@code w} or {@code h} below 1 means
     * the whole screen; a region wholly outside finds nothing), as
     * {@link #screenMatch(BufferedImage, BufferedImage, double, int, int, int, int, int)}
     * does. Rectangles are in screen coordinates; scores are vote counts,
     * whole characters compared.
     */
    public static Match[] screenMatchByOCR(String text, BufferedImage screen, double threshold, int n,
                                           int x, int y, int w, int h) {
        return matchTextInImage(text, ImagePixels.of(screen), threshold, n, x, y, w, h);
    }

    /**
     * Finds the regions in which two images of equal size differ (score 0.0,
     * parent null). With an {@code outputPath}, and at least 20 changed
     * pixels, the second image with the changes marked is written there: into
     * a new file made exclusively beside it, then renamed onto the path, so
     * nothing half-written ever has that name. A null {@code outputPath}
     * writes nothing.
     */
    public static Match[] screenDiff(BufferedImage first, BufferedImage second, String outputPath) {
        return diffImages(ImagePixels.of(first), ImagePixels.of(second), outputPath);
    }

    private static native Match[] matchImage(ImagePixels target, ImagePixels screen, double threshold, int n,
                                             int x, int y, int w, int h);

    private static native Match[] matchTextInImage(String text, ImagePixels screen, double threshold, int n,
                                                   int x, int y, int w, int h);

    private static native Match[] diffImages(ImagePixels first, ImagePixels second, String outputPath);
}
