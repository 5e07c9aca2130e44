// SPDX-License-Identifier: Apache-2.0
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

/**
 * How each program of the natives' tests runs its one case: the checks it
 * counts, "N checks passed" or "FAIL ...", the temporary folder removed, and
 * the exit status (0 passed, 1 failed, 2 no case named).
 */
final class CaseRun {
    /** One case's body. */
    interface Body {
        void run() throws Exception;
    }

    static int checks = 0;

    private CaseRun() {}

    static void check(boolean ok, String what) {
        checks++;
        if (!ok) throw new AssertionError(what);
    }

    /** Exits with status 2 and the usage line unless a case is named. */
    static void requireCase(String[] args, String program) {
        if (args.length < 1) {
            System.err.println("usage: " + program + " CASE [ARGS...]");
            System.exit(2);
        }
    }

    /**
     * Runs the case, reports it under LABEL and exits. Errors other than a
     * failed check go up to the JVM (a stack trace, status 1) after the
     * folder is removed.
     */
    static void run(String label, String name, Path dir, Body body) throws Exception {
        int status = 0;
        try {
            body.run();
            System.out.println(label + " " + name + ": " + checks + " checks passed");
        } catch (AssertionError e) {
            System.out.println("FAIL " + label + " " + name + ": " + e.getMessage());
            status = 1;
        } finally {
            deleteTree(dir);
        }
        System.out.flush();
        System.exit(status);
    }

    static void deleteTree(Path root) {
        if (root == null) return;
        try (Stream<Path> s = Files.walk(root)) {
            s.sorted(Comparator.reverseOrder()).forEach(f -> f.toFile().delete());
        } catch (IOException e) {
            System.err.println("cannot remove " + root + ": " + e);
        }
    }
}
