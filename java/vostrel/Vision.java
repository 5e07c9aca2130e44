// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.awt.Rectangle;
import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.concurrent.TimeUnit;

/**
 * Finds pictures and words on screen images, in memory, in files or on the
 * live screen, compares screens and grabs the screen, for programs that
 * drive other programs through what they show.
 *
 * <pre>{@code
 * BufferedImage ok = ImageIO.read(new File("ok.png"));
 * Optional<Match> button = Vision.waitFor(ok, 0.9, Duration.ofSeconds(10), Duration.ofMillis(200));
 * Point click = button.orElseThrow().center();
 *
 * List<Match> saves = Vision.findText("Save");              // on the live screen
 * BufferedImage before = Vision.captureScreen();
 * // ... act ...
 * List<Rectangle> changed = Vision.diff(before, Vision.captureScreen());
 * }</pre>
 *
 * <h2>Forms</h2>
 * Each search comes for a screen image in memory ({@link BufferedImage}),
 * for files ({@link Path}, read by the library's own loader: PNG, JPEG,
 * BMP, TIFF, WebP and others) and for the live screen (the X display named
 * by {@code DISPLAY}, grabbed straight into memory, shared memory where the
 * server offers it; no AWT toolkit is used, so a headless JVM works). A
 * region form takes a {@link Rectangle} of the screen: it is cut to the
 * screen, and results are always in coordinates of the whole screen.
 *
 * <h2>Scores</h2>
 * A template match's score is the correlation coefficient of the target and
 * the screen under it, -1 to 1, 1 for an exact copy; {@code minScore} is a
 * plain lower bound on it. Results come best first, separate places only
 * (no two overlap). A text match's score is a vote count (see
 * {@link #findText(String, BufferedImage)}).
 *
 * <h2>Errors</h2>
 * Nothing is printed. Nothing found is an empty {@link Optional} or an
 * empty list. A null argument throws {@link NullPointerException}; a value
 * outside what a method takes (a score outside -1 to 1, a negative count or
 * timeout, an empty region or one wholly outside the screen, images of two
 * sizes for a diff, an image beyond the library's pixel budget of 2^27
 * pixels) throws {@link IllegalArgumentException}. A file that cannot be
 * read or written throws {@link IOException} (a missing one
 * {@link java.nio.file.NoSuchFileException}); a live screen that cannot be
 * grabbed (no display, a server that refuses) throws
 * {@link UncheckedIOException}. Each message says which argument or file
 * and why.
 *
 * <h2>Threads</h2>
 * Every method may be called from any number of threads at once; no state
 * is kept between calls. Character recognition runs one image at a time in
 * the process, so text calls on several threads wait for each other. An
 * image must not be changed while a call reads it.
 */
public final class Vision {
    static {
        // The natives live in libvision, which ScreenMatchProxy loads for
        // this class loader (once: a second copy would be a second library).
        try {
            Class.forName(ScreenMatchProxy.class.getName(), true, Vision.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            throw new NoClassDefFoundError(e.getMessage());
        }
    }

    /**
     * The score that {@link #waitFor(BufferedImage, Duration, Duration)} and
     * {@link #waitVanish(BufferedImage, Duration, Duration)} ask for: 0.9.
     */
    public static final double DEFAULT_MIN_SCORE = 0.9;

    private Vision() {
    }

    // ---- template search -----------------------------------------------------

    /**
     * The best place of the target picture on the screen image, at the
     * picture's own size.
     *
     * @param target   the picture to find
     * @param screen   the screen image
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     */
    public static Optional<Match> find(BufferedImage target, BufferedImage screen, double minScore) {
        return first(findAll(target, screen, minScore, 1));
    }

    /**
     * The best place of the target picture within a region of the screen
     * image.
     *
     * @param target   the picture to find
     * @param screen   the screen image
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     */
    public static Optional<Match> find(BufferedImage target, BufferedImage screen, Rectangle region,
                                       double minScore) {
        return first(findAll(target, screen, region, minScore, 1));
    }

    /**
     * Up to {@code max} separate places of the target picture on the screen
     * image, best first.
     *
     * @param target   the picture to find
     * @param screen   the screen image
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     */
    public static List<Match> findAll(BufferedImage target, BufferedImage screen, double minScore, int max) {
        return inMemory(() -> templates(pixels(target, "target"), pixels(screen, "screen"), null, minScore, max));
    }

    /**
     * Up to {@code max} separate places of the target picture within a
     * region of the screen image, best first.
     *
     * @param target   the picture to find
     * @param screen   the screen image
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     */
    public static List<Match> findAll(BufferedImage target, BufferedImage screen, Rectangle region, double minScore,
                                      int max) {
        return inMemory(() -> templates(pixels(target, "target"), pixels(screen, "screen"), checked(region),
                minScore, max));
    }

    /**
     * The best place of the target picture on the screen image, both read
     * from files. The match's {@link Match#parent} is {@code screen.toString()}.
     *
     * @param target   file of the picture to find
     * @param screen   file of the screen image
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     * @throws IOException if either file cannot be read as a picture
     */
    public static Optional<Match> find(Path target, Path screen, double minScore) throws IOException {
        return first(findAll(target, screen, minScore, 1));
    }

    /**
     * The best place of the target picture within a region of the screen
     * image, both read from files.
     *
     * @param target   file of the picture to find
     * @param screen   file of the screen image
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     * @throws IOException if either file cannot be read as a picture
     */
    public static Optional<Match> find(Path target, Path screen, Rectangle region, double minScore)
            throws IOException {
        return first(findAll(target, screen, region, minScore, 1));
    }

    /**
     * Up to {@code max} separate places of the target picture on the screen
     * image, both read from files, best first.
     *
     * @param target   file of the picture to find
     * @param screen   file of the screen image
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     * @throws IOException if either file cannot be read as a picture
     */
    public static List<Match> findAll(Path target, Path screen, double minScore, int max) throws IOException {
        return fileTemplates(target, screen, null, minScore, max);
    }

    /**
     * Up to {@code max} separate places of the target picture within a
     * region of the screen image, both read from files, best first.
     *
     * @param target   file of the picture to find
     * @param screen   file of the screen image
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     * @throws IOException if either file cannot be read as a picture
     */
    public static List<Match> findAll(Path target, Path screen, Rectangle region, double minScore, int max)
            throws IOException {
        return fileTemplates(target, screen, checked(region), minScore, max);
    }

    /**
     * The best place of the target picture on the live screen.
     *
     * @param target   the picture to find
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static Optional<Match> find(BufferedImage target, double minScore) {
        return first(findAll(target, minScore, 1));
    }

    /**
     * The best place of the target picture within a region of the live
     * screen.
     *
     * @param target   the picture to find
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @return the best match scoring at least minScore, or empty
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static Optional<Match> find(BufferedImage target, Rectangle region, double minScore) {
        return first(findAll(target, region, minScore, 1));
    }

    /**
     * Up to {@code max} separate places of the target picture on the live
     * screen, best first.
     *
     * @param target   the picture to find
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Match> findAll(BufferedImage target, double minScore, int max) {
        return live(() -> templates(pixels(target, "target"), null, null, minScore, max));
    }

    /**
     * Up to {@code max} separate places of the target picture within a
     * region of the live screen, best first.
     *
     * @param target   the picture to find
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @param max      the most results wanted, 0 or more
     * @return the matches scoring at least minScore, best first; an
     *         unmodifiable list
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Match> findAll(BufferedImage target, Rectangle region, double minScore, int max) {
        return live(() -> templates(pixels(target, "target"), null, checked(region), minScore, max));
    }

    // ---- text ----------------------------------------------------------------

    /**
     * The places of a word on the screen image, by character recognition.
     * First come the words the engine read that equal {@code word} exactly
     * (whole word, same case), in reading order; then the places the
     * tolerant vote of the text search finds (letters compared without
     * case, a letter or two misread or missing, part of a longer word),
     * most votes first, as long as they have at least as many votes as the
     * word has characters and overlap none of the whole words.
     *
     * <p>A match's score is a vote count: each recognised character agreeing
     * with the word at that place gives about one vote, so an exact word
     * scores about its length (a whole word scores the most votes any of its
     * characters has). Recognition takes from a few hundred milliseconds to
     * seconds, depending on the screen's size and contents.
     *
     * @param word   the word, without white space
     * @param screen the screen image
     * @return the matches, whole words first; an unmodifiable list
     * @throws IllegalArgumentException if the word is empty or holds white
     *                                  space, or the image is too small or
     *                                  too large for the engine
     */
    public static List<Match> findText(String word, BufferedImage screen) {
        return inMemory(() -> text(word, pixels(screen, "screen"), null));
    }

    /**
     * {@link #findText(String, BufferedImage)} within a region of the screen
     * image; only the region is read.
     *
     * @param word   the word, without white space
     * @param screen the screen image
     * @param region where to read, cut to the screen
     * @return the matches, whole words first; an unmodifiable list
     */
    public static List<Match> findText(String word, BufferedImage screen, Rectangle region) {
        return inMemory(() -> text(word, pixels(screen, "screen"), checked(region)));
    }

    /**
     * {@link #findText(String, BufferedImage)} on a screen image file.
     *
     * @param word   the word, without white space
     * @param screen file of the screen image
     * @return the matches, whole words first; an unmodifiable list
     * @throws IOException if the file cannot be read as a picture
     */
    public static List<Match> findText(String word, Path screen) throws IOException {
        return fileText(word, screen, null);
    }

    /**
     * {@link #findText(String, BufferedImage)} within a region of a screen
     * image file.
     *
     * @param word   the word, without white space
     * @param screen file of the screen image
     * @param region where to read, cut to the screen
     * @return the matches, whole words first; an unmodifiable list
     * @throws IOException if the file cannot be read as a picture
     */
    public static List<Match> findText(String word, Path screen, Rectangle region) throws IOException {
        return fileText(word, screen, checked(region));
    }

    /**
     * {@link #findText(String, BufferedImage)} on the live screen.
     *
     * @param word the word, without white space
     * @return the matches, whole words first; an unmodifiable list
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Match> findText(String word) {
        return live(() -> text(word, null, null));
    }

    /**
     * {@link #findText(String, BufferedImage)} within a region of the live
     * screen.
     *
     * @param word   the word, without white space
     * @param region where to read, cut to the screen
     * @return the matches, whole words first; an unmodifiable list
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Match> findText(String word, Rectangle region) {
        return live(() -> text(word, null, checked(region)));
    }

    /**
     * Every word the character recognition reads on the screen image, in
     * reading order, with its box and the engine's confidence.
     *
     * @param screen the screen image
     * @return the words; an unmodifiable list, empty when there is no text
     * @throws IllegalArgumentException if the image is too small or too
     *                                  large for the engine
     */
    public static List<Word> readText(BufferedImage screen) {
        return inMemory(() -> words(pixels(screen, "screen"), null));
    }

    /**
     * Every word read within a region of the screen image.
     *
     * @param screen the screen image
     * @param region where to read, cut to the screen
     * @return the words; an unmodifiable list, empty when there is no text
     */
    public static List<Word> readText(BufferedImage screen, Rectangle region) {
        return inMemory(() -> words(pixels(screen, "screen"), checked(region)));
    }

    /**
     * Every word read on a screen image file.
     *
     * @param screen file of the screen image
     * @return the words; an unmodifiable list, empty when there is no text
     * @throws IOException if the file cannot be read as a picture
     */
    public static List<Word> readText(Path screen) throws IOException {
        return fileWords(screen, null);
    }

    /**
     * Every word read within a region of a screen image file.
     *
     * @param screen file of the screen image
     * @param region where to read, cut to the screen
     * @return the words; an unmodifiable list, empty when there is no text
     * @throws IOException if the file cannot be read as a picture
     */
    public static List<Word> readText(Path screen, Rectangle region) throws IOException {
        return fileWords(screen, checked(region));
    }

    /**
     * Every word read on the live screen.
     *
     * @return the words; an unmodifiable list, empty when there is no text
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Word> readText() {
        return live(() -> words(null, null));
    }

    /**
     * Every word read within a region of the live screen.
     *
     * @param region where to read, cut to the screen
     * @return the words; an unmodifiable list, empty when there is no text
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static List<Word> readText(Rectangle region) {
        return live(() -> words(null, checked(region)));
    }

    // ---- screen diff ---------------------------------------------------------

    /**
     * The regions in which two screen images of the same size differ. Small
     * specks are left out: fewer than 20 changed pixels in all give no
     * region, and so do regions narrower or lower than 3 pixels or smaller
     * than 20 pixels in area.
     *
     * @param first  the earlier image
     * @param second the later image
     * @return the changed regions, each covering its changed pixels (width
     *         and height count pixels); an unmodifiable list
     * @throws IllegalArgumentException if the images differ in size
     */
    public static List<Rectangle> diff(BufferedImage first, BufferedImage second) {
        return inMemory(() -> toRectangles(diff0(pixels(first, "first"), pixels(second, "second"), null)));
    }

    /**
     * {@link #diff(BufferedImage, BufferedImage)}, with a copy of the second
     * image, its changes marked (tinted, outlined in red, regions boxed in
     * green), written to {@code picture} in the format its extension names.
     * The picture is written whether anything changed or not, into a new
     * file beside it that is then renamed onto it: the path never holds
     * half a picture.
     *
     * @param first   the earlier image
     * @param second  the later image
     * @param picture where the marked copy goes
     * @return the changed regions; an unmodifiable list
     * @throws IOException if the picture cannot be written (a folder that is
     *                     missing or not writable, an unknown extension)
     */
    public static List<Rectangle> diff(BufferedImage first, BufferedImage second, Path picture)
            throws IOException {
        Objects.requireNonNull(picture, "picture");
        return toRectangles(diff0(pixels(first, "first"), pixels(second, "second"), picture.toString()));
    }

    /**
     * {@link #diff(BufferedImage, BufferedImage)} on two image files.
     *
     * @param first  file of the earlier image
     * @param second file of the later image
     * @return the changed regions; an unmodifiable list
     * @throws IOException if either file cannot be read as a picture
     */
    public static List<Rectangle> diff(Path first, Path second) throws IOException {
        Objects.requireNonNull(first, "first");
        Objects.requireNonNull(second, "second");
        return toRectangles(diff0(first.toString(), second.toString(), null));
    }

    /**
     * {@link #diff(BufferedImage, BufferedImage, Path)} on two image files.
     *
     * @param first   file of the earlier image
     * @param second  file of the later image
     * @param picture where the marked copy of the second goes
     * @return the changed regions; an unmodifiable list
     * @throws IOException if either file cannot be read as a picture or the
     *                     picture cannot be written
     */
    public static List<Rectangle> diff(Path first, Path second, Path picture) throws IOException {
        Objects.requireNonNull(first, "first");
        Objects.requireNonNull(second, "second");
        Objects.requireNonNull(picture, "picture");
        return toRectangles(diff0(first.toString(), second.toString(), picture.toString()));
    }

    // ---- the live screen -----------------------------------------------------

    /**
     * The whole live screen, grabbed by the library (no AWT toolkit, so a
     * headless JVM works), as a new {@link BufferedImage#TYPE_3BYTE_BGR}
     * image, which the searches read without conversion.
     *
     * @return the screen
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static BufferedImage captureScreen() {
        return capture(0, 0, 0, 0);
    }

    /**
     * A region of the live screen, cut to the screen: pixel (0, 0) of the
     * image is the screen's pixel ({@code max(region.x, 0)},
     * {@code max(region.y, 0)}), and a region reaching beyond the screen
     * gives a smaller image.
     *
     * @param region the part wanted
     * @return the part of the screen, a new TYPE_3BYTE_BGR image
     * @throws IllegalArgumentException if the region is empty or lies wholly
     *                                  outside the screen
     * @throws UncheckedIOException     if the screen cannot be grabbed
     */
    public static BufferedImage captureScreen(Rectangle region) {
        Rectangle r = checked(region);
        return capture(r.x, r.y, r.width, r.height);
    }

    /**
     * {@link #waitFor(BufferedImage, Rectangle, double, Duration, Duration)}
     * on the whole screen with {@link #DEFAULT_MIN_SCORE}.
     *
     * @param target   the picture to wait for
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return the match, or empty when the timeout passed first
     * @throws InterruptedException if the thread is interrupted while it waits
     */
    public static Optional<Match> waitFor(BufferedImage target, Duration timeout, Duration interval)
            throws InterruptedException {
        return waitFor(target, DEFAULT_MIN_SCORE, timeout, interval);
    }

    /**
     * {@link #waitFor(BufferedImage, Rectangle, double, Duration, Duration)}
     * on the whole screen.
     *
     * @param target   the picture to wait for
     * @param minScore the lowest score accepted, -1 to 1
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return the match, or empty when the timeout passed first
     * @throws InterruptedException if the thread is interrupted while it waits
     */
    public static Optional<Match> waitFor(BufferedImage target, double minScore, Duration timeout,
                                          Duration interval) throws InterruptedException {
        return watch(target, null, minScore, timeout, interval, true);
    }

    /**
     * Waits until the target picture shows on the live screen (within the
     * region). Looks at once, then every {@code interval} (sooner after a
     * look that took longer), and a last time when the timeout is reached;
     * a timeout of 0 looks once.
     *
     * @param target   the picture to wait for
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score accepted, -1 to 1
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return the best match of the first look that found one, or empty when
     *         the timeout passed first
     * @throws InterruptedException if the thread is interrupted while it waits
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static Optional<Match> waitFor(BufferedImage target, Rectangle region, double minScore,
                                          Duration timeout, Duration interval) throws InterruptedException {
        return watch(target, checked(region), minScore, timeout, interval, true);
    }

    /**
     * {@link #waitVanish(BufferedImage, Rectangle, double, Duration, Duration)}
     * on the whole screen with {@link #DEFAULT_MIN_SCORE}.
     *
     * @param target   the picture to wait for the end of
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return true once a look no longer finds the target; false when it was
     *         still there at the timeout
     * @throws InterruptedException if the thread is interrupted while it waits
     */
    public static boolean waitVanish(BufferedImage target, Duration timeout, Duration interval)
            throws InterruptedException {
        return waitVanish(target, DEFAULT_MIN_SCORE, timeout, interval);
    }

    /**
     * {@link #waitVanish(BufferedImage, Rectangle, double, Duration, Duration)}
     * on the whole screen.
     *
     * @param target   the picture to wait for the end of
     * @param minScore the lowest score that counts as still there, -1 to 1
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return true once a look no longer finds the target; false when it was
     *         still there at the timeout
     * @throws InterruptedException if the thread is interrupted while it waits
     */
    public static boolean waitVanish(BufferedImage target, double minScore, Duration timeout, Duration interval)
            throws InterruptedException {
        return watch(target, null, minScore, timeout, interval, false).isEmpty();
    }

    /**
     * Waits until the target picture no longer shows on the live screen
     * (within the region), looking as
     * {@link #waitFor(BufferedImage, Rectangle, double, Duration, Duration)}
     * does.
     *
     * @param target   the picture to wait for the end of
     * @param region   where to look, cut to the screen
     * @param minScore the lowest score that counts as still there, -1 to 1
     * @param timeout  how long to wait, 0 or more
     * @param interval the time from one look to the next, more than 0
     * @return true once a look no longer finds the target; false when it was
     *         still there at the timeout
     * @throws InterruptedException if the thread is interrupted while it waits
     * @throws UncheckedIOException if the screen cannot be grabbed
     */
    public static boolean waitVanish(BufferedImage target, Rectangle region, double minScore, Duration timeout,
                                     Duration interval) throws InterruptedException {
        return watch(target, checked(region), minScore, timeout, interval, false).isEmpty();
    }

    // ---- behind the forms ----------------------------------------------------

    private static <T> Optional<T> first(List<T> list) {
        return list.isEmpty() ? Optional.empty() : Optional.of(list.get(0));
    }

    private static ImagePixels pixels(BufferedImage image, String name) {
        return ImagePixels.of(Objects.requireNonNull(image, name));
    }

    private static String path(Path file, String name) {
        return Objects.requireNonNull(file, name).toString();
    }

    /** A copy of the region, which must have pixels. */
    private static Rectangle checked(Rectangle region) {
        Objects.requireNonNull(region, "region");
        if (region.width <= 0 || region.height <= 0) {
            throw new IllegalArgumentException("the region " + describe(region) + " is empty");
        }
        return new Rectangle(region);
    }

    private static String describe(Rectangle r) {
        return "(" + r.x + ", " + r.y + ", " + r.width + ", " + r.height + ")";
    }

    private static void checkScore(double minScore) {
        if (!(minScore >= -1 && minScore <= 1)) {
            throw new IllegalArgumentException("minScore " + minScore + " is not a score from -1 to 1");
        }
    }

    private static void checkMax(int max) {
        if (max < 0) throw new IllegalArgumentException("max " + max + " is negative");
    }

    /** A native call that may throw the IOException of a file. */
    private interface Native<T> {
        T call() throws IOException;
    }

    /**
     * A call on images in memory: no file is read, so no IOException comes
     * (it would be unchecked if it did).
     */
    private static <T> T inMemory(Native<T> call) {
        return live(call);
    }

    /** A call on the live screen: its IOException is the screen's. */
    private static <T> T live(Native<T> call) {
        try {
            return call.call();
        } catch (IOException e) {
            throw new UncheckedIOException(e.getMessage(), e);
        }
    }

    private static List<Match> templates(Object target, Object screen, Rectangle region, double minScore, int max)
            throws IOException {
        checkScore(minScore);
        checkMax(max);
        if (max == 0) return List.of();
        Rectangle r = region != null ? region : new Rectangle();
        // The search takes a place while its score exceeds t / 2; twice the
        // next double below minScore makes that "at least minScore".
        Match[] found = find0(target, screen, 2 * Math.nextDown(minScore), max, r.x, r.y, r.width, r.height);
        List<Match> kept = new ArrayList<>(found.length);
        for (Match m : found) {
            if (m.score >= minScore) kept.add(m);
        }
        return List.copyOf(kept);
    }

    private static List<Match> fileTemplates(Path target, Path screen, Rectangle region, double minScore, int max)
            throws IOException {
        return templates(path(target, "target"), path(screen, "screen"), region, minScore, max);
    }

    private static List<Match> text(String word, Object screen, Rectangle region) throws IOException {
        Objects.requireNonNull(word, "word");
        if (word.isEmpty()) throw new IllegalArgumentException("the word is empty");
        if (word.codePoints().anyMatch(Character::isWhitespace)) {
            throw new IllegalArgumentException("\"" + word + "\" is more than one word: the engine reads words");
        }
        Rectangle r = region != null ? region : new Rectangle();
        double minVotes = word.codePointCount(0, word.length());
        return List.of(findText0(word, screen, minVotes, Integer.MAX_VALUE, r.x, r.y, r.width, r.height));
    }

    private static List<Match> fileText(String word, Path screen, Rectangle region) throws IOException {
        return text(word, path(screen, "screen"), region);
    }

    private static List<Word> words(Object screen, Rectangle region) throws IOException {
        Rectangle r = region != null ? region : new Rectangle();
        Object[] read = readText0(screen, r.x, r.y, r.width, r.height);
        String[] texts = (String[]) read[0];
        int[] boxes = (int[]) read[1];
        float[] confidences = (float[]) read[2];
        List<Word> words = new ArrayList<>(texts.length);
        for (int i = 0; i < texts.length; i++) {
            words.add(new Word(texts[i], boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3],
                    confidences[i]));
        }
        return List.copyOf(words);
    }

    private static List<Word> fileWords(Path screen, Rectangle region) throws IOException {
        return words(path(screen, "screen"), region);
    }

    private static List<Rectangle> toRectangles(int[] quads) {
        List<Rectangle> regions = new ArrayList<>(quads.length / 4);
        for (int i = 0; i + 3 < quads.length; i += 4) {
            regions.add(new Rectangle(quads[i], quads[i + 1], quads[i + 2], quads[i + 3]));
        }
        return List.copyOf(regions);
    }

    private static BufferedImage capture(int x, int y, int w, int h) {
        int[] placed = new int[4];
        byte[] bgr = live(() -> capture0(x, y, w, h, placed));
        int width = placed[2], height = placed[3];
        // The bytes as TYPE_3BYTE_BGR lays them out: blue, green, red.
        WritableRaster raster = Raster.createInterleavedRaster(new DataBufferByte(bgr, bgr.length), width, height,
                3 * width, 3, new int[] {2, 1, 0}, null);
        ComponentColorModel model = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB),
                new int[] {8, 8, 8}, false, false, Transparency.OPAQUE, DataBuffer.TYPE_BYTE);
        return new BufferedImage(model, raster, false, null);
    }

    private static long nanos(Duration d) {
        try {
            return d.toNanos();
        } catch (ArithmeticException e) {  // beyond some 292 years: for ever
            return d.isNegative() ? Long.MIN_VALUE : Long.MAX_VALUE;
        }
    }

    /** Looks until a look finds the target (appear) or does not (vanish), or the time is up. */
    private static Optional<Match> watch(BufferedImage target, Rectangle region, double minScore, Duration timeout,
                                         Duration interval, boolean appear) throws InterruptedException {
        ImagePixels wanted = pixels(target, "target");
        checkScore(minScore);
        Objects.requireNonNull(timeout, "timeout");
        Objects.requireNonNull(interval, "interval");
        if (timeout.isNegative()) throw new IllegalArgumentException("the timeout " + timeout + " is negative");
        if (interval.isNegative() || interval.isZero()) {
            throw new IllegalArgumentException("the interval " + interval + " is not positive");
        }
        long limit = nanos(timeout), step = nanos(interval);
        long start = System.nanoTime();
        while (true) {
            long look = System.nanoTime();
            Optional<Match> seen = first(live(() -> templates(wanted, null, region, minScore, 1)));
            if (seen.isPresent() == appear) return seen;
            long now = System.nanoTime();
            long left = limit - (now - start);  // differences only: nanoTime may wrap
            if (left <= 0) return appear ? Optional.empty() : seen;
            long pause = Math.min(step - (now - look), left);
            if (pause > 0) {
                TimeUnit.NANOSECONDS.sleep(pause);
            } else if (Thread.interrupted()) {
                throw new InterruptedException();
            }
        }
    }

    // A target or screen argument is an ImagePixels, a String (a file path)
    // or null (the live screen); region arguments w or h below 1 mean the
    // whole screen. Failures come as exceptions; nothing is printed.

    private static native Match[] find0(Object target, Object screen, double threshold, int n, int x, int y, int w,
                                        int h) throws IOException;

    private static native Match[] findText0(String word, Object screen, double minVotes, int n, int x, int y, int w,
                                            int h) throws IOException;

    private static native Object[] readText0(Object screen, int x, int y, int w, int h) throws IOException;

    private static native int[] diff0(Object first, Object second, String picture) throws IOException;

    private static native byte[] capture0(int x, int y, int w, int h, int[] placed) throws IOException;
}
