// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * How vostrel's classes find their natives. In package vostrel to reach the
 * extraction step itself. Cases, each in its own JVM (ctest):
 * <ul>
 * <li>jar TESTDATA: the natives come from the jar alone (java.library.path
 * points at an empty directory, java.io.tmpdir at a private one); a target,
 * a word and a difference are found, both libraries are mapped from an
 * extracted copy, and nothing is left in the temporary directory;</li>
 * <li>property LIBRARY: a jar without natives; libvision from the file named
 * by vostrel.vision.library;</li>
 * <li>missing: a jar without natives and no library anywhere: the
 * UnsatisfiedLinkError names each place tried;</li>
 * <li>extract: the copy is made in a new directory of mode 0700, a new one
 * each time;</li>
 * <li>version VERSION: vostrel.Version gives the project's version, the
 * jar manifest's Implementation-Version the same.</li>
 * </ul>
 */
public final class JarLoadTest {
    static int failures = 0;

    static void check(boolean ok, String what) {
        System.out.println((ok ? "ok " : "FAIL ") + what);
        if (!ok) failures++;
    }

    static List<String> mappedFiles(String name) throws IOException {
        try (Stream<String> lines = Files.lines(Paths.get("/proc/self/maps"))) {
            return lines.filter(l -> l.contains("/" + name))
                        .map(l -> l.substring(l.indexOf('/')))
                        .distinct()
                        .collect(Collectors.toList());
        }
    }

    static boolean emptyDir(Path dir) throws IOException {
        try (Stream<Path> s = Files.list(dir)) {
            return s.findAny().isEmpty();
        }
    }

    static void fromJar(String testdata) throws Exception {
        Path tmp = Paths.get(System.getProperty("java.io.tmpdir"));
        Path empty = Paths.get(System.getProperty("java.library.path"));
        check(Files.isDirectory(empty) && emptyDir(empty), "java.library.path is an empty directory");

        String screen = testdata + "/images/1-screen.png";
        Match[] target = ScreenMatchProxy.screenMatch(testdata + "/images/1-target-1.png", screen, 0.9, 1);
        check(target.length == 1 && target[0].score > 0.9, "a target is found: " + target.length);
        Match[] word = ScreenMatchProxy.screenMatchByOCR("Cancel", testdata + "/ocr/dialog.png", 3, 1);
        check(word.length == 1 && word[0].score >= 5, "a word is found: " + word.length);
        Match[] diff = ScreenMatchProxy.screenDiff(testdata + "/before.png", testdata + "/after.png");
        check(diff.length > 0, "a difference is found: " + diff.length);
        Class.forName("vostrel.Tollgrin");

        for (String lib : new String[] {"libvision.so", "libTollgrin.so"}) {
            List<String> maps = mappedFiles(lib);
            check(maps.size() == 1 && maps.get(0).startsWith(tmp.resolve("vostrel-natives-").toString())
                    && maps.get(0).contains("/" + lib),
                  lib + " is the jar's copy, extracted under java.io.tmpdir: " + maps);
        }
        check(emptyDir(tmp), "the extracted copies are removed once loaded");
    }

    static void fromProperty(String library) throws Exception {
        check(System.getProperty("vostrel.vision.library").equals(library), "property set");
        Match[] diff = ScreenMatchProxy.screenDiff("/nonexistent-before.png", "/nonexistent-after.png");
        check(diff.length == 0, "the natives answer");
        List<String> maps = mappedFiles("libvision.so");
        String real = Paths.get(library).toRealPath().toString();
        check(maps.size() == 1 && maps.get(0).equals(real), "libvision.so is the property's file: " + maps);
    }

    static void missing() {
        try {
            ScreenMatchProxy.screenDiff("a.png", "b.png");
            check(false, "loading fails");
        } catch (UnsatisfiedLinkError e) {
            String m = e.getMessage();
            System.out.println(m);
            check(m.contains("\"vision\"") && m.contains("libvision.so"), "the library is named");
            check(m.contains("java.library.path (" + System.getProperty("java.library.path") + ")"),
                  "java.library.path was tried");
            check(m.contains("vostrel.vision.library (" + System.getProperty("vostrel.vision.library") + ")"),
                  "the system property was tried, with its value");
            check(m.contains("the jar: no vostrel/native/linux-x86-64/libvision.so"), "the jar was tried");
        }
        try {
            Class.forName("vostrel.Tollgrin");
            check(false, "loading libTollgrin fails");
        } catch (UnsatisfiedLinkError e) {
            check(e.getMessage().contains("vostrel.tollgrin.library: not set"), "Tollgrin's property: " + e.getMessage());
        } catch (ClassNotFoundException e) {
            check(false, "Tollgrin is on the class path");
        }
    }

    static void extract() throws Exception {
        String resource = NativeLibrary.resourceName("vision");
        check(resource.equals("vostrel/native/linux-x86-64/libvision.so"), "entry name " + resource);
        Path a = NativeLibrary.extract(resource);
        Path b = NativeLibrary.extract(resource);
        check(a != null && b != null && !a.getParent().equals(b.getParent()), "a new directory each time");
        for (Path p : new Path[] {a, b}) {
            String mode = PosixFilePermissions.toString(Files.getPosixFilePermissions(p.getParent()));
            check(mode.equals("rwx------"), p.getParent() + " has mode " + mode);
            check(Files.size(p) > 100000, p + " holds the library");
            Files.delete(p);
            Files.delete(p.getParent());
        }
        check(NativeLibrary.extract("vostrel/native/none/libnone.so") == null, "no entry, no directory");
        check(emptyDir(Paths.get(System.getProperty("java.io.tmpdir"))), "nothing left behind");
    }

    static void version(String expected) throws Exception {
        check(Version.string().equals(expected), "Version.string() " + Version.string() + " is " + expected);
        check((Version.major() + "." + Version.minor() + "." + Version.patch()).equals(expected),
              "major.minor.patch " + Version.major() + "." + Version.minor() + "." + Version.patch());
        // The manifest of the jar Version came from (this test's own jar
        // defines package vostrel too, so Package would not tell).
        Path jar = Paths.get(Version.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        try (java.util.jar.JarFile file = new java.util.jar.JarFile(jar.toFile())) {
            String manifest = file.getManifest().getMainAttributes().getValue("Implementation-Version");
            check(expected.equals(manifest), jar + ": the manifest's Implementation-Version " + manifest);
        }
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "jar": fromJar(args[1]); break;
            case "property": fromProperty(args[1]); break;
            case "missing": missing(); break;
            case "extract": extract(); break;
            case "version": version(args[1]); break;
            default: throw new IllegalArgumentException(args[0]);
        }
        System.out.println(failures == 0 ? "PASS" : "FAIL " + failures + " checks");
        System.exit(failures == 0 ? 0 : 1);
    }
}
