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
 * process's standard output. Text searches must not run on two threads at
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
     * "/tmp/diff-SECONDS.png" (the path is printed after "[JNI] Diff output: ");
     * it replaces any file or link of that name and is readable by its owner
     * only.
     *
     * @param first  path of the earlier screen image
     * @param second path of the later screen image
     */
    public static native Match[] screenDiff(String first, String second);
}
