// SPDX-License-Identifier: Apache-2.0
import java.io.BufferedReader;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;

import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

import vostrel.ScreenMatchProxy;

/**
 * The natives of vostrel.ScreenMatchProxy when the JVM refuses them what they
 * ask for: the class vostrel.Match, one of its fields, or heap for the result
 * objects; and when a driver throws a C++ exception. Each failure is made real
 * in a child JVM (under -Xcheck:jni) set up for it; the parent reads the
 * child's "RESULT label outcome" lines and its checker output.
 *
 * <p>One case per run: java JniFailureTest findclass|fields|oom|exception.
 */
public class JniFailureTest {
    static Path dir;

    static void check(boolean ok, String what) {
        CaseRun.check(ok, what);
    }

    public static void main(String[] args) throws Exception {
        CaseRun.requireCase(args, "JniFailureTest");
        if (args[0].startsWith("child-")) {
            runChild(args);
            return;
        }
        dir = Files.createTempDirectory("jni-failure-");
        JniBridgeTest.dir = dir;
        CaseRun.run("jni", args[0], dir, () -> {
            writeImages();
            switch (args[0]) {
                case "findclass": testClassNotFound(); break;
                case "fields": testFieldsMissing(); break;
                case "oom": testOutOfMemory(); break;
                case "exception": testCppException(); break;
                default: throw new IllegalArgumentException("unknown case " + args[0]);
            }
        });
    }

    static void runChild(String[] args) throws Exception {
        Images im = new Images(Paths.get(args[1]));
        switch (args[0]) {
            case "child-findclass": childClassNotFound(im, args[2]); break;
            case "child-fields": childFields(im); break;
            case "child-oom": childOutOfMemory(im, args[2], args[3]); break;
            case "child-exception": childCppException(im); break;
            default: throw new IllegalArgumentException("unknown case " + args[0]);
        }
    }

    // ---- images shared by parent and children ------------------------------

    /** The pictures of the bridge tests, by their fixed names in one directory. */
    static final class Images {
        final String target, screen, before, after, missing;

        Images(Path d) {
            target = d.resolve("target.png").toString();
            // A String object of its own: parent identity is then meaningful.
            screen = new String(d.resolve("screen.png").toString());
            before = d.resolve("before.png").toString();
            after = d.resolve("after.png").toString();
            missing = d.resolve("missing.png").toString();
        }
    }

    static Images images;

    /** Five copies of a target (three wanted) and a pair differing in two blocks. */
    static void writeImages() throws IOException {
        java.awt.image.BufferedImage t = JniBridgeTest.target(48, 30, 7);
        JniBridgeTest.write(t, "target.png");
        JniBridgeTest.write(JniBridgeTest.screen(400, 300, t, JniBridgeTest.FIVE), "screen.png");
        String[] pair = JniBridgeTest.diffPair();
        check(pair[0].endsWith("before.png") && pair[1].endsWith("after.png"), "diff pair names");
        images = new Images(dir);
    }

    // The outcome of a call, as one word-separated line the parent parses:
    // "error CLASS MESSAGE", "null", or "array N" and one "x=..,y=..,..." per
    // slot. Fields are read by reflection so that any shape of Match will do;
    // a field the class lacks reads "-", a parent that is the very screen
    // String reads "=screen".
    static String describe(Object result, String screen) {
        if (result == null) return "null";
        StringBuilder sb = new StringBuilder("array " + Array.getLength(result));
        for (int i = 0; i < Array.getLength(result); i++) {
            Object m = Array.get(result, i);
            sb.append(' ');
            if (m == null) {
                sb.append("empty-slot");
                continue;
            }
            String sep = "";
            for (String name : new String[] {"x", "y", "w", "h", "score", "parent"}) {
                String value;
                try {
                    Field f = m.getClass().getField(name);
                    Object v = Modifier.isStatic(f.getModifiers()) ? "static" : f.get(m);
                    value = name.equals("parent") && v == screen ? "=screen" : String.valueOf(v);
                } catch (NoSuchFieldException e) {
                    value = "-";
                } catch (IllegalAccessException e) {
                    value = "inaccessible";
                }
                sb.append(sep).append(name).append('=').append(value);
                sep = ",";
            }
        }
        return sb.toString();
    }

    static void call(String label, Supplier<Object> body, String screen) {
        String outcome;
        try {
            outcome = describe(body.get(), screen);
        } catch (Throwable t) {
            Throwable e = t instanceof InvocationTargetException ? t.getCause() : t;
            outcome = "error " + e.getClass().getName() + " " + e.getMessage();
        }
        System.out.println("RESULT " + label + " " + outcome);
        System.out.flush();
    }

    // ---- child JVMs --------------------------------------------------------

    static final String TESTS_JAR = jarOf(JniFailureTest.class);
    static final String VOSTREL_JAR = jarOf(ScreenMatchProxy.class);

    static String jarOf(Class<?> c) {
        try {
            return Paths.get(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    static ProcessBuilder child(List<String> jvmOptions, String classPath, String... args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Djava.awt.headless=true");
        cmd.add("-Xcheck:jni");
        cmd.addAll(jvmOptions);
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(classPath);
        cmd.add("JniFailureTest");
        cmd.addAll(Arrays.asList(args));
        return new ProcessBuilder(cmd).redirectErrorStream(true);
    }

    /** A finished child: its merged output, exit status and RESULT lines. */
    static final class Child {
        final String name;
        final List<String> lines;
        final int status;
        final Map<String, String> results = new HashMap<>();

        Child(String name, List<String> lines, int status) {
            this.name = name;
            this.lines = lines;
            this.status = status;
            for (String l : lines) {
                if (!l.startsWith("RESULT ")) continue;
                String[] p = l.split(" ", 3);
                results.put(p[1], p.length > 2 ? p[2] : "");
            }
        }

        String result(String label) {
            String r = results.get(label);
            check(r != null, name + ": no result for " + label);
            return r;
        }
    }

    /**
     * Waits for a child whose output goes to a file, relays a bounded part of
     * it and fails on a crash, a non-zero status or a JNI checker complaint
     * about our natives (printed in full, so that ctest sees it too).
     */
    static Child finish(String name, Process p, Path out) throws Exception {
        if (!p.waitFor(240, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            check(false, name + ": child did not finish");
        }
        List<String> lines = Files.readAllLines(out, StandardCharsets.UTF_8);
        return inspect(name, lines, p.exitValue());
    }

    static Child inspect(String name, List<String> lines, int status) {
        // Relayed with runs of one line (a loop's messages) told once.
        for (int i = 0; i < lines.size(); ) {
            int j = i;
            while (j < lines.size() && lines.get(j).equals(lines.get(i))) j++;
            System.out.println("  " + name + ": " + lines.get(i) + (j - i > 1 ? "   [" + (j - i) + " times]" : ""));
            i = j;
        }
        List<String> complaints = new ArrayList<>();
        for (int i = 0; i < lines.size(); i++) {
            String l = lines.get(i);
            boolean ours = l.contains("WARNING in native method") && i + 1 < lines.size()
                    && lines.get(i + 1).contains("vostrel.ScreenMatchProxy");
            if (ours) complaints.add(l + "\n" + lines.get(i + 1));
            if (l.contains("FATAL ERROR in native method") || l.contains("JNI local refs")
                    || l.contains("A fatal error has been detected")) complaints.add(l);
        }
        for (String c : complaints) System.out.println(c);
        check(complaints.isEmpty(), name + ": JNI checker complaints: " + complaints);
        check(status == 0, name + ": child exits with 0, got " + status);
        return new Child(name, lines, status);
    }

    static Child runAndFinish(String name, ProcessBuilder pb) throws Exception {
        Path out = dir.resolve(name + ".out");
        return finish(name, pb.redirectOutput(out.toFile()).start(), out);
    }

    /** A directory holding only ScreenMatchProxy and ProxyCaller: no vostrel.Match. */
    static Path proxyOnlyDir() throws IOException {
        Path d = dir.resolve("proxy-only");
        copyClass("vostrel/ScreenMatchProxy.class", d);
        copyClass("ProxyCaller.class", d);
        return d;
    }

    static void copyClass(String resource, Path root) throws IOException {
        Path target = root.resolve(resource);
        Files.createDirectories(target.getParent());
        try (InputStream in = ClassLoader.getSystemResourceAsStream(resource)) {
            check(in != null, resource + " is on the class path");
            Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
        }
    }

    // ---- expectations ------------------------------------------------------

    static final String NO_MATCH_CLASS = "error java.lang.NoClassDefFoundError vostrel/Match";

    /** Three exact copies of the target, each with the very screen String as parent. */
    static void checkThreeCopies(Child c, String label) {
        String r = c.result(label);
        String[] p = r.split(" ");
        check(p.length == 5 && p[0].equals("array") && p[1].equals("3"), c.name + " " + label + ": three matches: " + r);
        for (int i = 2; i < 5; i++) {
            Map<String, String> f = fields(p[i]);
            boolean onCopy = false;
            for (int[] place : JniBridgeTest.FIVE)
                onCopy |= f.get("x").equals("" + place[0]) && f.get("y").equals("" + place[1]);
            check(onCopy && f.get("w").equals("48") && f.get("h").equals("30")
                    && Double.parseDouble(f.get("score")) > 0.99 && f.get("parent").equals("=screen"),
                    c.name + " " + label + ": match on a copy, parent the screen String: " + p[i]);
        }
    }

    /** The two regions of the diff pair, sorted by x; parent as the class has it. */
    static void checkTwoRegions(Child c, String label, String parent) {
        String r = c.result(label);
        String[] p = r.split(" ");
        check(p.length == 4 && p[1].equals("2"), c.name + " " + label + ": two regions: " + r);
        List<String> got = new ArrayList<>(Arrays.asList(p[2], p[3]));
        got.sort((a, b) -> Integer.parseInt(fields(a).get("x")) - Integer.parseInt(fields(b).get("x")));
        check(got.equals(List.of("x=9,y=7,w=6,h=5,score=0.0,parent=" + parent,
                "x=97,y=57,w=31,h=31,score=0.0,parent=" + parent)), c.name + " " + label + ": regions " + got);
    }

    static Map<String, String> fields(String slot) {
        Map<String, String> m = new HashMap<>();
        for (String kv : slot.split(",")) {
            int eq = kv.indexOf('=');
            m.put(kv.substring(0, eq), kv.substring(eq + 1));
        }
        return m;
    }

    static void cleanDiffOutputs(long since) throws IOException {
        JniBridgeTest.cleanDiffOutputs(since, images.before, images.after);
    }

    // ---- FindClass fails ---------------------------------------------------

    /**
     * vostrel.ScreenMatchProxy defined by a class loader that cannot see
     * vostrel.Match: the natives' FindClass asks that loader and fails. The
     * application loader has the library already, so the isolated loader
     * loads a copy of it under another file name (a library is bound to one
     * loader).
     */
    static void testClassNotFound() throws Exception {
        Path proxyOnly = proxyOnlyDir();
        Path lib = Paths.get(System.getProperty("java.library.path"), "libvision.so");
        Path copy = dir.resolve("isolated").resolve("libvision-isolated.so");
        Files.createDirectories(copy.getParent());
        Files.copy(lib, copy);
        long start = System.currentTimeMillis() / 1000;
        ProcessBuilder pb = child(List.of("-Xms64m", "-Xmx64m", "-XX:+AlwaysPreTouch"),
                VOSTREL_JAR + ":" + TESTS_JAR, "child-findclass", dir.toString(), proxyOnly + "|" + copy);
        // Under the address sanitizer: two instances of one library register
        // the same globals, and freed blocks held in quarantine would count
        // in VmRSS as if never given back.
        pb.environment().computeIfPresent("ASAN_OPTIONS",
                (k, v) -> v + ":detect_odr_violation=0:quarantine_size_mb=0");
        Child c = runAndFinish("findclass", pb);
        cleanDiffOutputs(start - 1);

        checkThreeCopies(c, "app-before");
        for (String label : new String[] {"hidden-match-found", "hidden-match-nothing", "hidden-match-null",
                "hidden-ocr-nothing", "hidden-diff-found", "hidden-diff-null"})
            check(c.result(label).equals(NO_MATCH_CLASS), "Match not visible, " + label + ": " + c.result(label));
        String[] loop = c.result("hidden-loop").split(" ");
        long failures = Long.parseLong(loop[0]), rssGrowth = Long.parseLong(loop[1]);
        check(failures == 2000, "every call of the loop ended with NoClassDefFoundError: " + failures);
        // One unreleased 64 kB path per call would be 128 MB.
        check(rssGrowth < 24 * 1024, "VmRSS stays flat over 2000 failed calls: " + rssGrowth + " kB");
        checkThreeCopies(c, "shown-match-found");
        checkTwoRegions(c, "shown-diff-found", "null");
        checkThreeCopies(c, "app-after");
    }

    /** Sees ScreenMatchProxy and ProxyCaller only, and vostrel.Match once told to. */
    static final class IsolatedLoader extends URLClassLoader {
        final String library;
        volatile byte[] matchClass;

        IsolatedLoader(Path classes, String library) throws IOException {
            super(new URL[] {classes.toUri().toURL()}, ClassLoader.getPlatformClassLoader());
            this.library = library;
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            byte[] b = matchClass;
            if (name.equals("vostrel.Match") && b != null) return defineClass(name, b, 0, b.length);
            return super.findClass(name);
        }

        @Override
        protected String findLibrary(String name) {
            return name.equals("vision") ? library : null;
        }
    }

    static void childClassNotFound(Images im, String layout) throws Exception {
        String[] parts = layout.split("\\|");
        call("app-before", () -> ProxyCaller.match(im.target, im.screen, 0.9, 3), im.screen);

        IsolatedLoader loader = new IsolatedLoader(Paths.get(parts[0]), parts[1]);
        Class<?> caller = Class.forName("ProxyCaller", true, loader);
        check(caller.getClassLoader() == loader, "ProxyCaller comes from the isolated loader");
        Method match = caller.getMethod("match", String.class, String.class, double.class, int.class);
        Method ocr = caller.getMethod("ocr", String.class, String.class, double.class, int.class);
        Method diff = caller.getMethod("diff", String.class, String.class);

        call("hidden-match-found", () -> invoke(match, im.target, im.screen, 0.9, 3), im.screen);
        call("hidden-match-nothing", () -> invoke(match, im.missing, im.screen, 0.9, 3), im.screen);
        call("hidden-match-null", () -> invoke(match, null, im.screen, 0.9, 3), im.screen);
        call("hidden-ocr-nothing", () -> invoke(ocr, "Submit", im.missing, 1.0, 3), im.screen);
        call("hidden-diff-found", () -> invoke(diff, im.before, im.after), im.screen);
        call("hidden-diff-null", () -> invoke(diff, null, im.after), im.screen);

        // The converted path must be given back on the failing path too: a
        // long one per call would show in the resident size at once.
        char[] filler = new char[64 * 1024];
        Arrays.fill(filler, 'x');
        String longPath = new String(filler);
        long failures = 0;
        long rss0 = 0;
        for (int i = 0; i < 2200; i++) {
            if (i == 200) rss0 = JniBridgeTest.rssKb();
            try {
                match.invoke(null, null, longPath, 0.9, 3);
            } catch (InvocationTargetException e) {
                if (i >= 200 && e.getCause() instanceof NoClassDefFoundError) failures++;
            }
        }
        long rss1 = JniBridgeTest.rssKb();
        System.out.println("RESULT hidden-loop " + failures + " " + (rss1 - rss0));

        // The same class, the same library instance: once Match can be found,
        // the natives work again.
        try (InputStream in = ClassLoader.getSystemResourceAsStream("vostrel/Match.class")) {
            loader.matchClass = in.readAllBytes();
        }
        call("shown-match-found", () -> invoke(match, im.target, im.screen, 0.9, 3), im.screen);
        call("shown-diff-found", () -> invoke(diff, im.before, im.after), im.screen);

        call("app-after", () -> ProxyCaller.match(im.target, im.screen, 0.9, 3), im.screen);
    }

    static Object invoke(Method m, Object... args) {
        try {
            return m.invoke(null, args);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof Error) throw (Error) cause;
            throw new IllegalStateException(cause);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        }
    }

    // ---- GetFieldID fails ---------------------------------------------------

    /**
     * A stand-in vostrel.Match compiled from other fields, on the class path
     * of a child JVM in place of the real one. The natives look a field up
     * only when they have a result to fill: searches with results fail with
     * NoSuchFieldError naming the field, the difference regions need no
     * parent, and an empty result needs no field at all.
     */
    static void testFieldsMissing() throws Exception {
        // name, fields of the stand-in, the field a search with results fails
        // on, and that of a diff with regions ("ok": the diff works)
        String[][] variants = {
                {"no-parent", "public int x, y, w, h; public double score;", "parent", "ok"},
                {"no-score", "public int x, y, w, h; public String parent;", "score", "score"},
                {"float-score", "public int x, y, w, h; public float score; public String parent;", "score", "score"},
                {"static-score", "public int x, y, w, h; public static double score; public String parent;",
                        "score", "score"},
                {"object-parent", "public int x, y, w, h; public double score; public Object parent;", "parent", "ok"},
                {"no-h", "public int x, y, w; public double score; public String parent;", "h", "h"},
        };
        Path proxyOnly = proxyOnlyDir();
        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        check(javac != null, "the JDK's compiler is available");
        long start = System.currentTimeMillis() / 1000;
        List<Process> procs = new ArrayList<>();
        for (String[] v : variants) {
            Path src = dir.resolve("src-" + v[0]).resolve("vostrel").resolve("Match.java");
            Files.createDirectories(src.getParent());
            Files.writeString(src, "package vostrel;\npublic class Match {\n    " + v[1] + "\n}\n");
            Path classes = dir.resolve("standin-" + v[0]);
            Files.createDirectories(classes);
            int rc = javac.run(null, null, null, "-d", classes.toString(), src.toString());
            check(rc == 0, v[0] + ": stand-in compiles");
            procs.add(child(List.of(), classes + ":" + proxyOnly + ":" + TESTS_JAR, "child-fields", dir.toString())
                    .redirectOutput(dir.resolve(v[0] + ".out").toFile()).start());
        }
        List<Child> children = new ArrayList<>();
        for (int i = 0; i < variants.length; i++)
            children.add(finish(variants[i][0], procs.get(i), dir.resolve(variants[i][0] + ".out")));
        cleanDiffOutputs(start - 1);

        for (int i = 0; i < variants.length; i++) {
            String[] v = variants[i];
            Child c = children.get(i);
            // The JVM's message names the class, the field and the signature asked for.
            String matchFound = c.result("match-found");
            check(matchFound.startsWith("error java.lang.NoSuchFieldError vostrel.Match." + v[2] + " "),
                    v[0] + ": the search fails on field " + v[2] + ": " + matchFound);
            if (v[3].equals("ok")) {
                checkTwoRegions(c, "diff-found", v[1].contains("parent") ? "null" : "-");
            } else {
                check(c.result("diff-found").startsWith("error java.lang.NoSuchFieldError vostrel.Match." + v[3] + " "),
                        v[0] + ": the diff fails on field " + v[3] + ": " + c.result("diff-found"));
            }
            check(c.result("match-nothing").equals("array 0"), v[0] + ": nothing found needs no field: "
                    + c.result("match-nothing"));
        }
    }

    static void childFields(Images im) {
        // The failing call first: the calls after it show the JVM and the
        // library unharmed.
        call("match-found", () -> ProxyCaller.match(im.target, im.screen, 0.9, 3), im.screen);
        call("diff-found", () -> ProxyCaller.diff(im.before, im.after), im.screen);
        call("match-nothing", () -> ProxyCaller.match(im.target, im.before, 0.9, 3), im.screen);
    }

    // ---- the heap runs out --------------------------------------------------

    /**
     * The heap is left with exactly so many bytes free that a chosen
     * allocation of the native fails: the placeholder object, the array, or
     * the second result object. The child runs the no-op collector, which
     * never frees or moves anything, without thread-local allocation
     * buffers, so that every allocation takes exactly its size from the free
     * space and the bytes the native took tell which of its allocations
     * failed. A last case leaves exactly enough: the call must succeed.
     */
    static void testOutOfMemory() throws Exception {
        String[] natives = {"match", "diff"};
        String[] points = {"placeholder", "array", "second-object", "exact-fit"};
        long start = System.currentTimeMillis() / 1000;
        List<String> names = new ArrayList<>();
        List<Process> procs = new ArrayList<>();
        for (String n : natives)
            for (String point : points) {
                String name = "oom-" + n + "-" + point;
                names.add(name);
                procs.add(child(List.of("-XX:+UnlockExperimentalVMOptions", "-XX:+UseEpsilonGC",
                        "-XX:-ExitOnOutOfMemoryError", "-XX:-UseTLAB", "-Xms64m", "-Xmx64m", "-XX:+AlwaysPreTouch"), VOSTREL_JAR + ":" + TESTS_JAR,
                        "child-oom", dir.toString(), n, point)
                        .redirectOutput(dir.resolve(name + ".out").toFile()).start());
            }
        List<Child> children = new ArrayList<>();
        for (int i = 0; i < names.size(); i++)
            children.add(finish(names.get(i), procs.get(i), dir.resolve(names.get(i) + ".out")));
        cleanDiffOutputs(start - 1);

        for (int i = 0; i < children.size(); i++) {
            Child c = children.get(i);
            String point = points[i % points.length];
            // "thrown used object-size array-size count expected-checksum checksum"
            String r = c.result("oom");
            check(!c.results.containsKey("oom-room"), c.name + ": " + c.results.get("oom-room"));
            long[] f = Arrays.stream(r.split(" ")).mapToLong(Long::parseLong).toArray();
            check(f.length == 7, c.name + ": report " + r);
            long thrown = f[0], used = f[1], e = f[2], a = f[3], count = f[4];
            long expectedUsed;
            switch (point) {
                case "placeholder": expectedUsed = 0; break;
                case "array": expectedUsed = e; break;
                case "second-object": expectedUsed = e + a + e; break;
                default: expectedUsed = e + a + count * e; break;
            }
            boolean fits = point.equals("exact-fit");
            check(thrown == (fits ? 0 : 1), c.name + ": OutOfMemoryError " + (fits ? "not " : "")
                    + "thrown by the native: " + r);
            check(used == expectedUsed, c.name + ": the native took " + used + " bytes, expected " + expectedUsed
                    + ": " + r);
            if (fits) check(f[5] == f[6], c.name + ": the result in the full heap equals the one before: " + r);
        }
    }

    // Reports without touching the heap once it is full: digits go into a
    // buffer allocated beforehand, and out straight to the file descriptor.
    static final byte[] lineBuf = new byte[256];
    static int lineLen;
    static final OutputStream rawOut = new FileOutputStream(FileDescriptor.out);

    static void put(String s) {
        for (int i = 0; i < s.length(); i++) lineBuf[lineLen++] = (byte) s.charAt(i);
    }

    static void put(long v) {
        if (v < 0) {
            lineBuf[lineLen++] = '-';
            v = -v;
        }
        int first = lineLen;
        do {
            lineBuf[lineLen++] = (byte) ('0' + v % 10);
            v /= 10;
        } while (v > 0);
        for (int i = first, j = lineLen - 1; i < j; i++, j--) {
            byte t = lineBuf[i];
            lineBuf[i] = lineBuf[j];
            lineBuf[j] = t;
        }
    }

    static long used() {
        Runtime rt = Runtime.getRuntime();
        return rt.totalMemory() - rt.freeMemory();
    }

    static long free() {
        return Runtime.getRuntime().maxMemory() - used();
    }

    static Object sink;
    static final OutOfMemoryError REHEARSAL = new OutOfMemoryError("rehearsal");

    /** x+y+w+h of every result, plus one per parent that is the screen String. */
    static long checksum(Object[] found, String screen) {
        long sum = 0;
        for (Object o : found) {
            vostrel.Match m = (vostrel.Match) o;
            sum += m.x + m.y + m.w + m.h + (m.parent == screen ? 1 : 0);
        }
        return sum;
    }

    static Object[] callNative(Images im, boolean diff) {
        return diff ? ScreenMatchProxy.screenDiff(im.before, im.after)
                : ScreenMatchProxy.screenMatch(im.target, im.screen, 0.9, 3);
    }

    static void childOutOfMemory(Images im, String which, String point) throws Exception {
        boolean diff = which.equals("diff");
        // The first call binds the native and loads what it needs; the
        // second gives the result the one in the full heap must equal.
        Object[] before = callNative(im, diff);
        before = callNative(im, diff);
        long expected = checksum(before, im.screen);
        int count = before.length;

        // What one result object and the result array take.
        long u0 = used();
        sink = new vostrel.Match();
        long e = used() - u0;
        u0 = used();
        sink = new vostrel.Match[count];
        long a = used() - u0;
        u0 = used();
        sink = new byte[0];
        long byteArrayHeader = used() - u0;

        long room;
        switch (point) {
            case "placeholder": room = e - 8; break;
            case "array": room = e + a - 8; break;
            case "second-object": room = e + a + e + e - 8; break;
            case "exact-fit": room = e + a + count * e; break;
            default: throw new IllegalArgumentException(point);
        }

        // A rehearsal of everything done after the heap is full, so that no
        // constant, class or call site is resolved (and allocated) then; the
        // halt at the end needs its class initialised beforehand.
        Class.forName("java.lang.Shutdown");
        for (int pass = 0; pass < 2; pass++) {
            boolean real = pass == 1;
            if (real) sink = new byte[(int) (free() - room - byteArrayHeader)];
            long freeBefore = free();
            long usedBefore = used();
            Object[] found = null;
            boolean thrown = false;
            try {
                if (!real) throw REHEARSAL;
                found = callNative(im, diff);
            } catch (OutOfMemoryError oom) {
                thrown = true;
            }
            long took = used() - usedBefore;
            lineLen = 0;
            put("RESULT oom ");
            put(thrown ? 1 : 0);
            put(" ");
            put(took);
            put(" ");
            put(e);
            put(" ");
            put(a);
            put(" ");
            put(count);
            put(" ");
            put(expected);
            put(" ");
            put(found == null ? -1 : checksum(found, im.screen));
            put("\n");
            if (real) rawOut.write(lineBuf, 0, lineLen);
            if (!real || freeBefore != room) {
                lineLen = 0;
                put("RESULT oom-room could not set the free space: ");
                put(freeBefore);
                put(" instead of ");
                put(room);
                put("\n");
                if (real) rawOut.write(lineBuf, 0, lineLen);
            }
        }
        Runtime.getRuntime().halt(0);
    }

    // ---- a C++ exception in a driver ---------------------------------------

    /**
     * The screen diff reads its two images on two threads. With the child's
     * address space capped just above what it has mapped, the second thread
     * cannot get a stack: creating it throws std::system_error inside the
     * driver. Nothing may reach the VM: the driver decodes one image after
     * the other instead (the full result), or, should something else fail,
     * the failure is reported and the array is empty. With the cap lifted
     * the same call works as usual.
     */
    static void testCppException() throws Exception {
        long start = System.currentTimeMillis() / 1000;
        // Interpreter only and the serial collector: no compiler or collector
        // thread needs fresh memory while the cap is on.
        ProcessBuilder pb = child(List.of("-Xint", "-XX:+UseSerialGC", "-Xms32m", "-Xmx32m", "-XX:+AlwaysPreTouch"),
                VOSTREL_JAR + ":" + TESTS_JAR, "child-exception", dir.toString());
        pb.environment().put("MALLOC_ARENA_MAX", "1");
        Process p = pb.start();
        List<String> lines = new ArrayList<>();
        BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        OutputStream toChild = p.getOutputStream();
        try {
            readUntil(r, lines, "READY");
            long vmSize = vmSizeKb(p.pid());
            prlimit(p.pid(), String.valueOf((vmSize + 1024) * 1024));
            toChild.write("go\n".getBytes(StandardCharsets.UTF_8));
            toChild.flush();
            readUntil(r, lines, "CAPPED-DONE");
            prlimit(p.pid(), "unlimited");
            toChild.write("go\n".getBytes(StandardCharsets.UTF_8));
            toChild.flush();
            readUntil(r, lines, null);
        } finally {
            if (!p.waitFor(60, TimeUnit.SECONDS)) p.destroyForcibly();
        }
        Child c = inspect("exception", lines, p.exitValue());
        cleanDiffOutputs(start - 1);

        String capped = c.result("capped-diff");
        check(!capped.startsWith("error"), "capped: no exception reaches Java: " + capped);
        if (capped.equals("array 0")) {
            boolean caught = lines.stream().anyMatch(l -> l.startsWith("[JNI] screenDiff failed: "));
            boolean driverSaid = lines.stream().anyMatch(l -> l.startsWith("screendiff: "));
            check(caught || driverSaid, "capped: the failure is reported on standard error: " + lines);
            System.out.println("capped diff: " + (caught ? "reached the native's catch-all" : "reported by the driver"));
        } else {
            checkTwoRegions(c, "capped-diff", "null");
            System.out.println("capped diff: the driver decoded serially and gave the full result");
        }
        checkTwoRegions(c, "uncapped-diff", "null");
    }

    static void readUntil(BufferedReader r, List<String> lines, String marker) throws IOException {
        for (String l; (l = r.readLine()) != null; ) {
            lines.add(l);
            if (marker != null && l.startsWith(marker)) return;
        }
        check(marker == null, "child ended before " + marker + ": " + lines);
    }

    static long vmSizeKb(long pid) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/" + pid + "/status")))
            if (line.startsWith("VmSize:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        throw new IOException("no VmSize for " + pid);
    }

    static void prlimit(long pid, String soft) throws Exception {
        Process p = new ProcessBuilder("prlimit", "--pid", String.valueOf(pid), "--as=" + soft + ":")
                .redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor() == 0, "prlimit --as=" + soft + ": " + out);
    }

    static void childCppException(Images im) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        // Loads the library, binds nothing yet: the diff's reading thread must
        // be its first, so that no finished thread left a stack to reuse.
        Class.forName("vostrel.ScreenMatchProxy");
        // Binds the native and links every call and string join used while
        // the cap is on (a null path creates no thread).
        String capped = "RESULT capped-diff ";
        String done = "CAPPED-DONE";
        String rehearsal = capped + describe(ProxyCaller.diff(null, null), im.screen);
        check(rehearsal.equals(capped + "array 0"), "rehearsal: " + rehearsal);
        System.out.println("READY");
        System.out.flush();
        in.readLine();
        String outcome;
        try {
            outcome = describe(ProxyCaller.diff(im.before, im.after), im.screen);
        } catch (Throwable t) {
            outcome = "error " + t;
        }
        System.out.println(capped + outcome);
        System.out.println(done);
        System.out.flush();
        in.readLine();
        call("uncapped-diff", () -> ProxyCaller.diff(im.before, im.after), im.screen);
    }
}
