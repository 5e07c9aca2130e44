// SPDX-License-Identifier: Apache-2.0
import vostrel.ScreenMatchProxy;

/**
 * Calls the natives of vostrel.ScreenMatchProxy and hands the result back as
 * a plain Object. Loaded by a class loader that cannot see vostrel.Match, it
 * still links: nothing here names Match except the natives' own descriptors,
 * which the JVM resolves only against the class loader they share.
 */
public final class ProxyCaller {
    private ProxyCaller() {
    }

    public static Object match(String target, String screen, double threshold, int n) {
        return ScreenMatchProxy.screenMatch(target, screen, threshold, n);
    }

    public static Object ocr(String text, String screen, double threshold, int n) {
        return ScreenMatchProxy.screenMatchByOCR(text, screen, threshold, n);
    }

    public static Object diff(String first, String second) {
        return ScreenMatchProxy.screenDiff(first, second);
    }
}
