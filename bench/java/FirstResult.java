// SPDX-License-Identifier: Apache-2.0
import vostrel.Match;
import vostrel.ScreenMatchProxy;

/**
 * Time from the first use of the natives (the class loads libvision) to the
 * first search result, in one fresh JVM: bench/startup.sh runs it several
 * times, before and after.
 * Usage: java -Djava.library.path=DIR -cp vostrel.jar:. FirstResult TARGET SCREEN
 */
public class FirstResult {
    public static void main(String[] args) {
        long t0 = System.nanoTime();
        Match[] found = ScreenMatchProxy.screenMatch(args[0], args[1], 0.8, 1);
        long t1 = System.nanoTime();
        System.out.printf("%.1f %d%n", (t1 - t0) / 1e6, found == null ? -1 : found.length);
    }
}
