// SPDX-License-Identifier: Apache-2.0
import java.io.BufferedReader;
import java.lang.ref.WeakReference;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

import vostrel.Tollgrin;

/**
 * The program under test: registers shortcuts with vostrel.Tollgrin as told
 * on standard input, and prints a line from every call-back. HotkeyTest
 * drives it and reads its standard output and error.
 *
 * Commands:
 *   reg KEYCODE MODIFIERS OBJECT METHOD [SIGNATURE]  then prints "registered"
 *   regnull KEYCODE                                  null method name
 *   concurrent THREADS ROUNDS KEYCODE MODIFIERS      thread i registers t<i>
 *                                                    on KEYCODE+i, ROUNDS times,
 *                                                    on objects T<i>r<round>;
 *                                                    then prints "concurrent done"
 *   regweak KEYCODE MODIFIERS METHOD                 registers a fresh object "W"
 *                                                    that nothing else holds
 *   collected ATTEMPTS                               "collected yes" once a GC has
 *                                                    freed W, else "collected no"
 *   quit                                             main returns (no exit call)
 */
public final class HotkeyChild {
    static final Map<String, Target> objects = new ConcurrentHashMap<>();

    static WeakReference<Target> weak;

    static Target object(String name) {
        return objects.computeIfAbsent(name, Target::new);
    }

    /** Call-back objects; every method reports which object it ran on. */
    public static final class Target {
        final String name;

        Target(String name) {
            this.name = name;
        }

        void report(String method) {
            System.out.println("called " + method + " on " + name);
        }

        public void alpha() { report("alpha"); }
        public void beta() { report("beta"); }
        public void gamma() { report("gamma"); }
        public void delta() { report("delta"); }
        public void t0() { report("t0"); }
        public void t1() { report("t1"); }
        public void t2() { report("t2"); }
        public void t3() { report("t3"); }
        public void t4() { report("t4"); }
        public void t5() { report("t5"); }

        public void takesString(String s) { report("takesString " + s); }
        public void takesInt(int i) { report("takesInt " + i); }
        public int givesInt() { report("givesInt"); return 1; }

        public void boom() {
            report("boom");
            throw new IllegalStateException("boom on " + name);
        }

        /** Registers gamma on Control+F8 from inside a call-back. */
        public void hop() {
            report("hop");
            Tollgrin.installGlobalHotkey(0x64, Tollgrin.CONTROL_KEY, this, "gamma", "()V");
            System.out.println("hop registered");
        }
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = in.readLine()) != null) {
            String[] w = line.trim().split("\\s+");
            switch (w[0]) {
                case "reg":
                    Tollgrin.installGlobalHotkey(Integer.decode(w[1]), Integer.decode(w[2]), object(w[3]),
                            w[4], w.length > 5 ? w[5] : "()V");
                    System.out.println("registered");
                    break;
                case "regnull":
                    Tollgrin.installGlobalHotkey(Integer.decode(w[1]), 0, object("A"), null, "()V");
                    System.out.println("registered");
                    break;
                case "regweak": {
                    Target fresh = new Target("W");
                    weak = new WeakReference<>(fresh);
                    Tollgrin.installGlobalHotkey(Integer.decode(w[1]), Integer.decode(w[2]), fresh, w[3], "()V");
                    fresh = null;
                    System.out.println("registered");
                    break;
                }
                case "collected":
                    System.out.println("collected " + (collected(Integer.parseInt(w[1])) ? "yes" : "no"));
                    break;
                case "concurrent":
                    concurrent(Integer.parseInt(w[1]), Integer.parseInt(w[2]), Integer.decode(w[3]),
                            Integer.decode(w[4]));
                    break;
                case "quit":
                    return;
                default:
                    System.out.println("unknown command " + line);
            }
        }
    }

    static boolean collected(int attempts) throws InterruptedException {
        for (int i = 0; i < attempts; i++) {
            System.gc();
            if (weak.get() == null)
                return true;
            Thread.sleep(10);
        }
        return false;
    }

    static void concurrent(int threads, int rounds, int keyCode, int modifiers) throws InterruptedException {
        List<Thread> started = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            final int index = i;
            Thread t = new Thread(() -> {
                for (int r = 0; r < rounds; r++)
                    Tollgrin.installGlobalHotkey(keyCode + index, modifiers, object("T" + index + "r" + r),
                            "t" + index, "()V");
            });
            started.add(t);
            t.start();
        }
        for (Thread t : started)
            t.join();
        System.out.println("concurrent done");
    }
}
