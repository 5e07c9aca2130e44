// SPDX-License-Identifier: Apache-2.0
// java -cp vostrel.jar FindOnScreen.java TARGET SCREEN
// Where is the picture TARGET on the screen image SCREEN? One line per place,
// "X Y W H SCORE", best first; exit status 0 found, 1 not. vostrel.jar is all
// it needs: the jar loads its native library by itself (from inside the jar,
// or the system's libvision1 for the jar of the Debian package).
import vostrel.Match;
import vostrel.ScreenMatchProxy;
import vostrel.Version;

public class FindOnScreen {
    public static void main(String[] args) {
        if (args.length != 2) {
            System.err.println("usage: java -cp vostrel.jar FindOnScreen.java TARGET SCREEN");
            System.exit(2);
        }
        // Up to 10 places whose correlation exceeds 0.9 / 2.
        Match[] found = ScreenMatchProxy.screenMatch(args[0], args[1], 0.9, 10);
        for (Match m : found) {
            System.out.printf("%d %d %d %d %.3f%n", m.x, m.y, m.w, m.h, m.score);
        }
        System.out.println("vostrel " + Version.string() + ": " + found.length + " found");
        System.exit(found.length > 0 ? 0 : 1);
    }
}
