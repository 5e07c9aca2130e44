// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Properties;

/**
 * Finds a native library of this package. The classes with natives try, in
 * turn:
 * <ol>
 * <li>{@code System.loadLibrary(name)}, i.e. the directories of
 * {@code java.library.path} (done by the class itself);</li>
 * <li>the file named by a system property (for libvision
 * {@code vostrel.vision.library}, for libTollgrin
 * {@code vostrel.tollgrin.library});</li>
 * <li>the copy inside the jar, under {@code vostrel/native/<os>-<arch>/},
 * extracted into a fresh directory that only this user can enter (created
 * exclusively, mode 0700) and removed again once loaded: the loaded library
 * stays mapped, nothing is left behind;</li>
 * <li>the installed library named in the jar's
 * {@code vostrel/native/installed.properties} (only the jar of the Debian
 * package libvision-java has one: it loads libvision1's
 * {@code libvision.so.1}, found by its SONAME without the development
 * package's {@code libvision.so} link).</li>
 * </ol>
 * When all fail, the UnsatisfiedLinkError says what each attempt found.
 */
final class NativeLibrary {
    private NativeLibrary() {
    }

    /**
     * The steps after java.library.path, whose System.loadLibrary (made by
     * the class that owns the natives) failed with {@code notOnPath}.
     */
    static void loadElsewhere(String name, String property, UnsatisfiedLinkError notOnPath) {
        List<String> tried = new ArrayList<>();
        tried.add("java.library.path (" + System.getProperty("java.library.path") + "): "
                + notOnPath.getMessage());

        String path = System.getProperty(property);
        if (path == null || path.isEmpty()) {
            tried.add("system property " + property + ": not set");
        } else {
            try {
                System.load(new File(path).getAbsolutePath());
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add("system property " + property + " (" + path + "): " + e.getMessage());
            }
        }

        String resource = resourceName(name);
        Path extracted = null;
        try {
            extracted = extract(resource);
            if (extracted == null) {
                tried.add("the jar: no " + resource + " in it");
            } else {
                System.load(extracted.toString());
                return;
            }
        } catch (IOException | UnsupportedOperationException | UnsatisfiedLinkError e) {
            tried.add("the jar's " + resource + ": " + e.getMessage());
        } finally {
            if (extracted != null) {
                removeQuietly(extracted);
                removeQuietly(extracted.getParent());
            }
        }

        String installed = installedLibrary(name);
        if (installed != null) {
            try {
                System.load(installed);
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add("the installed library " + installed + ": " + e.getMessage());
            }
        }
        throw new UnsatisfiedLinkError("cannot load the native library \"" + name + "\" ("
                + System.mapLibraryName(name) + "); tried\n  " + String.join("\n  ", tried));
    }

    /**
     * The installed library's path from the jar's
     * vostrel/native/installed.properties, or null when the jar has none or
     * names no such library.
     */
    static String installedLibrary(String name) {
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        String resource = "vostrel/native/installed.properties";
        try (InputStream in = loader == null ? ClassLoader.getSystemResourceAsStream(resource)
                                             : loader.getResourceAsStream(resource)) {
            if (in == null) {
                return null;
            }
            Properties installed = new Properties();
            installed.load(in);
            String path = installed.getProperty(name);
            return path == null || path.isEmpty() ? null : path;
        } catch (IOException | IllegalArgumentException e) {
            return null;
        }
    }

    /** The jar entry of a library for this machine, e.g. vostrel/native/linux-x86-64/libvision.so. */
    static String resourceName(String name) {
        return "vostrel/native/" + platform() + "/" + System.mapLibraryName(name);
    }

    static String platform() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT).replace(' ', '-');
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        if (arch.equals("amd64") || arch.equals("x86_64")) {
            arch = "x86-64";
        }
        return os + "-" + arch;
    }

    /**
     * Copies a jar entry into a new private directory under java.io.tmpdir
     * and returns the copy, or null when the jar has no such entry. The
     * directory is made with a random name and fails rather than reuse
     * anything already there, so no other user can have placed or swapped
     * the file.
     */
    static Path extract(String resource) throws IOException {
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        try (InputStream in = loader == null ? ClassLoader.getSystemResourceAsStream(resource)
                                             : loader.getResourceAsStream(resource)) {
            if (in == null) {
                return null;
            }
            Path dir = Files.createTempDirectory("vostrel-natives-",
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            Path file = dir.resolve(resource.substring(resource.lastIndexOf('/') + 1));
            try {
                Files.copy(in, file);
                Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("r-x------"));
            } catch (IOException e) {
                removeQuietly(file);
                removeQuietly(dir);
                throw e;
            }
            return file;
        }
    }

    private static void removeQuietly(Path path) {
        try {
            Files.deleteIfExists(path);
        } catch (IOException e) {
            // Left in a directory nobody else can enter.
        }
    }
}
