package vostrel;

/**
 * Searches on screen image files, done by the native library "vision"
 * (libvision.so): from java.library.path, else the file named by the system
 * property {@code vostrel.vision.library}, else the copy inside vostrel.jar
 * (see the README).
 *
 * <p>Every method returns a new array, never null: an empty array when
 * nothing was found, when an image cannot be loaded (the library says why on
 * standard error) and when an argument is null (nothing is searched then).
 * The only exception these methods throw is one raised by the virtual machine
 * itself, such as an {@link OutOfMemoryError} while the results are created.
 *
 * <p>The library prints its progress lines, beginning with "[JNI] ", on the
 * process's standard output, each line whole in one write, so that lines of
 * calls on several threads never mix. Paths are passed to the system as
 * UTF-8. Text searches must not run on two threads at
 * once: the recognition engine keeps process-wide state.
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
}
