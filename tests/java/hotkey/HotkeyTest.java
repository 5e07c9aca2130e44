// SPDX-License-Identifier: Apache-2.0
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Drives HotkeyChild (a VM that loads libTollgrin) through one scenario on
 * the current X display: sends it registrations, presses shortcuts with
 * xdotool and checks every line it prints, in order. Each expectation waits
 * for the line with a timeout; a shortcut that must not fire is checked by
 * pressing it and then a live one, whose lines must come next.
 *
 * Arguments: SCENARIO JAVA CLASSPATH LIBRARY_DIR GRAB_HELPER
 */
public final class HotkeyTest {
    static final long TIMEOUT_MS = 10_000;
    static final String EOF = "\u0000eof";

    static final int CONTROL = 0x1000, SHIFT = 0x200, OPTION = 0x800, CMD = 0x100;
    // Carbon virtual key codes.
    static final int F5 = 0x60, F6 = 0x61, F7 = 0x62, F8 = 0x64, F9 = 0x65, F10 = 0x6D, F11 = 0x67,
            F12 = 0x6F, KEY_A = 0x00, KEY_1 = 0x12;
    // X modifier masks for the grab helper.
    static final int X_CONTROL = 4;

    static String java, classpath, libraryDir, helperPath;

    static final class Failure extends RuntimeException {
        Failure(String message) {
            super(message);
        }
    }

    /** A line-oriented process whose output is read by background threads. */
    static final class Proc {
        final String name;
        final Process process;
        final PrintWriter in;
        final BlockingQueue<String> out = new LinkedBlockingQueue<>();
        final BlockingQueue<String> err = new LinkedBlockingQueue<>();
        final List<String> transcript = new ArrayList<>();

        /** display: null keeps this program's DISPLAY, "" removes it. */
        Proc(String name, List<String> command, Map<String, String> env, String display)
                throws IOException {
            this.name = name;
            ProcessBuilder builder = new ProcessBuilder(command);
            builder.environment().putAll(env);
            if ("".equals(display))
                builder.environment().remove("DISPLAY");
            else if (display != null)
                builder.environment().put("DISPLAY", display);
            process = builder.start();
            in = new PrintWriter(new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8), true);
            pump(process.getInputStream(), out, "out");
            pump(process.getErrorStream(), err, "err");
        }

        void pump(InputStream stream, BlockingQueue<String> queue, String tag) {
            Thread t = new Thread(() -> {
                try (BufferedReader r = new BufferedReader(new InputStreamReader(stream, StandardCharsets.UTF_8))) {
                    String line;
                    while ((line = r.readLine()) != null) {
                        synchronized (transcript) {
                            transcript.add(tag + "| " + line);
                        }
                        queue.add(line);
                    }
                } catch (IOException e) {
                    // the process went away; EOF below says so
                }
                queue.add(EOF);
            });
            t.setDaemon(true);
            t.start();
        }

        void send(String command) {
            in.println(command);
        }

        /** The next line, or EOF once the stream has ended. */
        static String nextOrEof(BlockingQueue<String> queue, String what) {
            try {
                String line = queue.poll(TIMEOUT_MS, TimeUnit.MILLISECONDS);
                if (line == null)
                    throw new Failure("timed out waiting for " + what);
                if (line.equals(EOF))
                    queue.add(EOF);
                return line;
            } catch (InterruptedException e) {
                throw new Failure("interrupted");
            }
        }

        static String next(BlockingQueue<String> queue, String what) {
            String line = nextOrEof(queue, what);
            if (line.equals(EOF))
                throw new Failure("stream ended while waiting for " + what);
            return line;
        }

        String nextOut() {
            return next(out, name + " stdout");
        }

        /** The next standard output lines are exactly these. */
        void expectOut(String... lines) {
            for (String expected : lines) {
                String line = nextOut();
                if (!line.equals(expected))
                    throw new Failure(name + " stdout: expected \"" + expected + "\" but got \"" + line + "\"");
            }
        }

        /** The next standard error line (stack frames skipped) contains this. */
        String expectErrContaining(String part) {
            String line;
            do {
                line = next(err, name + " stderr line with \"" + part + "\"");
            } while (line.startsWith("\tat ") || line.startsWith("\t... "));
            if (!line.contains(part))
                throw new Failure(name + " stderr: expected \"" + part + "\" but got \"" + line + "\"");
            return line;
        }

        void expectErr(String exact) {
            String line = expectErrContaining(exact);
            if (!line.equals(exact))
                throw new Failure(name + " stderr: expected \"" + exact + "\" but got \"" + line + "\"");
        }

        /** Closes the input; the process must end by itself, leaving nothing unread. */
        void finish() throws InterruptedException {
            in.close();
            if (!process.waitFor(TIMEOUT_MS, TimeUnit.MILLISECONDS)) {
                process.destroyForcibly();
                throw new Failure(name + " did not exit by itself");
            }
            if (process.exitValue() != 0)
                throw new Failure(name + " exited with status " + process.exitValue());
            String line = nextOrEof(out, name + " end of stdout");
            if (!line.equals(EOF))
                throw new Failure(name + " printed an unexpected line: \"" + line + "\"");
            while (!(line = nextOrEof(err, name + " end of stderr")).equals(EOF)) {
                if (!line.startsWith("\tat ") && !line.startsWith("\t... "))
                    throw new Failure(name + " printed an unexpected error line: \"" + line + "\"");
            }
        }

        void dump() {
            synchronized (transcript) {
                System.err.println("---- transcript of " + name);
                for (String line : transcript)
                    System.err.println(line);
            }
        }
    }

    static Proc child(boolean withoutDisplay) throws IOException {
        return child(withoutDisplay ? "" : null);
    }

    static Proc child(String display) throws IOException {
        Map<String, String> env = new HashMap<>();
        // A sanitizer build needs its runtime preloaded into the VM.
        String preload = System.getenv("HOTKEY_CHILD_LD_PRELOAD");
        if (preload != null)
            env.put("LD_PRELOAD", preload);
        String asan = System.getenv("HOTKEY_CHILD_ASAN_OPTIONS");
        if (asan != null)
            env.put("ASAN_OPTIONS", asan);
        // -Xcheck:jni: any complaint of the VM about a JNI call is an unexpected line.
        List<String> command = List.of(java, "-Xcheck:jni", "-cp", classpath,
                "-Djava.library.path=" + libraryDir, "HotkeyChild");
        Proc p = new Proc("child", command, env, display);
        started.add(p);
        return p;
    }

    static Proc helper() throws IOException {
        Proc p = new Proc("grab_helper", List.of(helperPath), Map.of(), null);
        started.add(p);
        p.expectOut("ready");
        return p;
    }

    static final List<Proc> started = new ArrayList<>();

    static String pressDisplay = null;  // null: this program's DISPLAY

    static void press(String keys) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder("xdotool", "key", keys).inheritIO();
        if (pressDisplay != null)
            builder.environment().put("DISPLAY", pressDisplay);
        Process p = builder.start();
        if (!p.waitFor(TIMEOUT_MS, TimeUnit.MILLISECONDS) || p.exitValue() != 0)
            throw new Failure("xdotool key " + keys + " failed");
    }

    /** Registers and checks the native lines printed for it. */
    static void register(Proc c, int keyCode, int modifiers, String object, String method, String... lines) {
        c.send("reg " + keyCode + " " + modifiers + " " + object + " " + method);
        c.expectOut("[JNI] install global hotkey: " + keyCode);
        c.expectOut(lines);
        c.expectOut("registered");
    }

    static void expectCall(Proc c, String keys, int keyCode, String method, String object)
            throws IOException, InterruptedException {
        press(keys);
        c.expectOut("[JNI] shortcut pressed. " + keyCode, "called " + method + " on " + object);
    }

    // ---- scenarios

    /** Ids in order of first registration, presses, modifiers and lock states. */
    static void ids() throws Exception {
        Proc c = child(false);
        register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        register(c, F6, CONTROL, "A", "beta", "[JNI] beta id: 2");
        register(c, F7, CONTROL | SHIFT, "A", "gamma", "[JNI] gamma id: 3");
        expectCall(c, "ctrl+shift+F7", F7, "gamma", "A");
        expectCall(c, "ctrl+F6", F6, "beta", "A");
        // Modifiers must match exactly: these reach nobody.
        press("ctrl+F7");
        press("F5");
        press("ctrl+shift+F5");
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        // Command is Super, option is Alt; key code 0 is the A key.
        register(c, KEY_A, CMD | OPTION, "B", "delta", "[JNI] delta id: 4");
        expectCall(c, "super+alt+a", KEY_A, "delta", "B");
        // The shortcut works with NumLock and with CapsLock on.
        press("Num_Lock");
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        press("Caps_Lock");
        expectCall(c, "ctrl+shift+F7", F7, "gamma", "A");
        press("Num_Lock");
        expectCall(c, "ctrl+F6", F6, "beta", "A");
        press("Caps_Lock");
        // A call-back that registers another shortcut does not block dispatch.
        c.send("reg " + F9 + " " + CONTROL + " A hop");
        c.expectOut("[JNI] install global hotkey: " + F9, "[JNI] hop id: 5", "registered");
        press("ctrl+F9");
        c.expectOut("[JNI] shortcut pressed. " + F9, "called hop on A",
                "[JNI] install global hotkey: " + F8, "hop registered");
        expectCall(c, "ctrl+F8", F8, "gamma", "A");
        press("ctrl+shift+F7");  // gamma's earlier shortcut is gone
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        c.send("quit");
        c.finish();
    }

    /** Re-registering a name, and one method name on two objects. */
    static void replace() throws Exception {
        Proc c = child(false);
        Proc h = helper();
        register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        register(c, F6, CONTROL, "B", "beta", "[JNI] beta id: 2");
        // The name keeps id 1: only the install line, the old key is released.
        register(c, F7, CONTROL, "B", "alpha");
        press("ctrl+F5");
        expectCall(c, "ctrl+F7", F7, "alpha", "B");
        expectCall(c, "ctrl+F6", F6, "beta", "B");
        h.send("grab F5 " + X_CONTROL);
        h.expectOut("ok");  // nobody holds Control+F5 any more
        h.send("ungrab F5 " + X_CONTROL);
        h.expectOut("ok");
        h.send("grab F7 " + X_CONTROL);
        h.expectOut("error 10");  // BadAccess: the new shortcut is held

        // Two objects, one method name: only the later object, on the later key.
        register(c, F8, CONTROL, "C", "gamma", "[JNI] gamma id: 3");
        register(c, F9, CONTROL, "D", "gamma");
        press("ctrl+F8");
        expectCall(c, "ctrl+F9", F9, "gamma", "D");
        // Again on the same shortcut: removed, then registered anew.
        register(c, F9, CONTROL, "E", "gamma");
        expectCall(c, "ctrl+F9", F9, "gamma", "E");
        register(c, F10, CONTROL, "F", "delta", "[JNI] delta id: 4");
        expectCall(c, "ctrl+F10", F10, "delta", "F");

        // The replaced record lets go of its object.
        c.send("regweak " + F11 + " " + CONTROL + " t0");
        c.expectOut("[JNI] install global hotkey: " + F11, "[JNI] t0 id: 5", "registered");
        expectCall(c, "ctrl+F11", F11, "t0", "W");
        c.send("collected 3");
        c.expectOut("collected no");  // registered: kept alive
        register(c, F11, CONTROL, "G", "t0");
        c.send("collected 200");
        c.expectOut("collected yes");
        expectCall(c, "ctrl+F11", F11, "t0", "G");
        c.send("quit");
        c.finish();
        h.finish();
    }

    /** Missing methods, a throwing call-back, bad keys and null arguments. */
    static void failures() throws Exception {
        Proc c = child(false);
        register(c, F5, CONTROL, "A", "nosuch", "[JNI] nosuch id: 1");
        for (int i = 0; i < 2; i++) {
            press("ctrl+F5");
            c.expectOut("[JNI] shortcut pressed. " + F5);
            c.expectErr("Callback method nosuch not found.");
        }
        register(c, F7, CONTROL, "A", "boom", "[JNI] boom id: 2");
        for (int i = 0; i < 2; i++) {
            expectCall(c, "ctrl+F7", F7, "boom", "A");
            c.expectErrContaining("java.lang.IllegalStateException: boom on A");
        }
        // The next presses start clean.
        press("ctrl+F5");
        c.expectOut("[JNI] shortcut pressed. " + F5);
        c.expectErr("Callback method nosuch not found.");
        register(c, F8, CONTROL, "A", "beta", "[JNI] beta id: 3");
        expectCall(c, "ctrl+F8", F8, "beta", "A");

        // Key codes without an X key, modifiers no grab can honour.
        register(c, 0x0A, CONTROL, "A", "gamma", "[JNI] gamma id: 4");
        c.expectErr("Error registering shortcut handler.. -9879");
        register(c, F9, 0x400, "A", "delta", "[JNI] delta id: 5");
        c.expectErr("Error registering shortcut handler.. -9879");
        // The same shortcut twice in one process.
        register(c, F8, CONTROL, "B", "t0", "[JNI] t0 id: 6");
        c.expectErr("Error registering shortcut handler.. -9878");
        expectCall(c, "ctrl+F8", F8, "beta", "A");
        // Null arguments are refused before anything is registered.
        c.send("regnull " + F10);
        c.expectOut("[JNI] install global hotkey: " + F10, "registered");
        c.expectErr("installGlobalHotkey: the call-back object, method name and signature must not be null.");
        register(c, F10, CONTROL, "A", "t1", "[JNI] t1 id: 7");
        expectCall(c, "ctrl+F10", F10, "t1", "A");
        c.send("quit");
        c.finish();
    }

    /**
     * Call-backs that take arguments or return a value are refused at
     * registration: a press calls with no arguments, and such a method got
     * garbage (int) or crashed the VM (String).
     */
    static void signatures() throws Exception {
        Proc c = child(false);
        String[][] refused = {
                {"takesString", "(Ljava/lang/String;)V"},
                {"takesInt", "(I)V"},
                {"givesInt", "()I"},
                {"alpha", "(I)V"},  // a method of that name exists, but not with that signature
        };
        int key = F5;
        for (String[] r : refused) {
            c.send("reg " + key + " " + CONTROL + " A " + r[0] + " " + r[1]);
            c.expectOut("[JNI] install global hotkey: " + key, "registered");
            c.expectErr("Error registering shortcut handler.. -50 (the call-back " + r[0]
                    + " must take no arguments and return nothing: signature ()V, not " + r[1] + ")");
        }
        // Nothing was registered: the first name to be registered gets id 1,
        // and the refused shortcuts reach nobody.
        register(c, F10, CONTROL, "A", "beta", "[JNI] beta id: 1");
        press("ctrl+F5");
        expectCall(c, "ctrl+F10", F10, "beta", "A");
        c.send("quit");
        c.finish();
    }

    /** Shortcuts another X client holds. */
    static void foreign_grab() throws Exception {
        Proc h = helper();
        h.send("modbits");
        String[] bits = h.nextOut().split(" ");
        int numLock = Integer.parseInt(bits[1]);
        if (numLock == 0)
            throw new Failure("the test server has no NumLock modifier");
        h.send("grab F10 " + X_CONTROL);
        h.expectOut("ok");

        Proc c = child(false);
        register(c, F10, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        c.expectErr("Error registering shortcut handler.. -9878");
        // The other client's grab is intact and the press is its own.
        press("ctrl+F10");
        h.expectOut("pressed F10");
        // Re-registering the name removes nothing and works on a free key.
        register(c, F11, CONTROL, "A", "alpha");
        expectCall(c, "ctrl+F11", F11, "alpha", "A");
        press("ctrl+F10");
        h.expectOut("pressed F10");

        // Held only with NumLock on: the plain grab that succeeded is undone.
        h.send("grab F12 " + (X_CONTROL | numLock));
        h.expectOut("ok");
        register(c, F12, CONTROL, "A", "beta", "[JNI] beta id: 2");
        c.expectErr("Error registering shortcut handler.. -9878");
        h.send("grab F12 " + X_CONTROL);
        h.expectOut("ok");
        press("ctrl+F12");
        h.expectOut("pressed F12");
        expectCall(c, "ctrl+F11", F11, "alpha", "A");
        c.send("quit");
        c.finish();
        h.finish();
    }

    /** No X display: the status line, and the VM still ends promptly. */
    static void no_display() throws Exception {
        Proc c = child(true);
        register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        c.expectErr("hotkey: cannot open the X display \"\"; no global hot keys");
        c.expectErr("Error registering shortcut handler.. -9868");
        register(c, F6, CONTROL, "A", "beta", "[JNI] beta id: 2");
        c.expectErr("Error registering shortcut handler.. -9868");
        register(c, F6, CONTROL, "A", "beta");
        c.expectErr("Error registering shortcut handler.. -9868");
        c.send("quit");
        c.finish();
    }

    /** The X server goes away: the VM lives on, later registrations fail. */
    static void server_lost() throws Exception {
        Process xvfb = new ProcessBuilder("Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                "640x480x24").redirectError(ProcessBuilder.Redirect.DISCARD).start();
        try {
            String number = new BufferedReader(new InputStreamReader(xvfb.getInputStream())).readLine();
            if (number == null)
                throw new Failure("Xvfb did not start");
            pressDisplay = ":" + number.trim();
            Proc c = child(pressDisplay);
            register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
            expectCall(c, "ctrl+F5", F5, "alpha", "A");
            xvfb.destroy();
            if (!xvfb.waitFor(TIMEOUT_MS, TimeUnit.MILLISECONDS))
                throw new Failure("Xvfb did not stop");
            c.expectErr("hotkey: lost the X display connection; global hot keys stop");
            register(c, F6, CONTROL, "A", "beta", "[JNI] beta id: 2");
            c.expectErr("Error registering shortcut handler.. -9868");
            register(c, F5, CONTROL, "B", "alpha");
            c.expectErr("Error registering shortcut handler.. -9868");
            c.send("quit");
            c.finish();
        } finally {
            xvfb.destroyForcibly();
        }
    }

    /** A keyboard mapping change moves a key: the shortcut follows it. */
    static void mapping() throws Exception {
        Proc c = child(false);
        Proc h = helper();
        register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        h.send("swap F5 F6");
        h.expectOut("ok");
        // Any registration is answered after the mapping change was handled.
        register(c, F7, CONTROL, "A", "beta", "[JNI] beta id: 2");
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        press("ctrl+F6");  // now on alpha's old key code: nothing
        expectCall(c, "ctrl+F7", F7, "beta", "A");
        h.send("grab F6 " + X_CONTROL);
        h.expectOut("ok");

        // A key symbol taken off the keyboard and given back.
        register(c, F9, CONTROL, "A", "gamma", "[JNI] gamma id: 3");
        h.send("clear F9");
        h.expectOut("ok");
        c.expectErr("hotkey: shortcut 3 (key code " + F9 + ") lost after a keyboard mapping change: -9879");
        h.send("restore");
        h.expectOut("ok");
        c.expectErr("hotkey: shortcut 3 (key code " + F9 + ") active again");
        expectCall(c, "ctrl+F9", F9, "gamma", "A");
        c.send("quit");
        c.finish();
        h.finish();
    }

    /** Registrations from several Java threads while shortcuts are pressed. */
    static void concurrent() throws Exception {
        final int threads = 6, rounds = 25, presses = 20;
        Proc c = child(false);
        register(c, F5, CONTROL, "A", "alpha", "[JNI] alpha id: 1");
        c.send("concurrent " + threads + " " + rounds + " " + KEY_1 + " " + (CONTROL | OPTION));
        for (int i = 0; i < presses; i++)
            press("ctrl+F5");

        Map<String, Integer> counts = new HashMap<>();
        Map<String, String> ids = new HashMap<>();
        boolean done = false;
        int called = 0;
        while (!done || called < presses) {
            String line = c.nextOut();
            counts.merge(line.startsWith("[JNI] install") ? "install" : line, 1, Integer::sum);
            if (line.equals("concurrent done"))
                done = true;
            else if (line.equals("called alpha on A"))
                called++;
            else if (line.startsWith("[JNI] t")) {
                String[] w = line.split(" ");
                if (ids.put(w[1], w[3]) != null)
                    throw new Failure("second id line for " + w[1]);
            } else if (!line.startsWith("[JNI] install") && !line.equals("[JNI] shortcut pressed. " + F5))
                throw new Failure("unexpected line \"" + line + "\"");
        }
        check(counts.getOrDefault("install", 0) == threads * rounds, "install lines: " + counts);
        check(counts.getOrDefault("[JNI] shortcut pressed. " + F5, 0) == presses, "press lines: " + counts);
        check(called == presses, "calls: " + called);
        check(ids.size() == threads, "id lines: " + ids);
        List<String> given = new ArrayList<>(ids.values());
        given.sort(null);
        List<String> expected = new ArrayList<>();
        for (int i = 2; i < 2 + threads; i++)
            expected.add(Integer.toString(i));
        check(given.equals(expected), "ids given: " + ids);

        // Each name ends on its last object and its own key.
        String[] digits = {"1", "2", "3", "4", "6", "5"};  // key codes 0x12..0x17
        for (int i = 0; i < threads; i++)
            expectCall(c, "ctrl+alt+" + digits[i], KEY_1 + i, "t" + i, "T" + i + "r" + (rounds - 1));
        expectCall(c, "ctrl+F5", F5, "alpha", "A");
        c.send("quit");
        c.finish();
    }

    static void check(boolean condition, String message) {
        if (!condition)
            throw new Failure(message);
    }

    public static void main(String[] args) throws Exception {
        java = args[1];
        classpath = args[2];
        libraryDir = args[3];
        helperPath = args[4];
        try {
            switch (args[0]) {
                case "ids": ids(); break;
                case "replace": replace(); break;
                case "failures": failures(); break;
                case "signatures": signatures(); break;
                case "foreign_grab": foreign_grab(); break;
                case "no_display": no_display(); break;
                case "mapping": mapping(); break;
                case "server_lost": server_lost(); break;
                case "concurrent": concurrent(); break;
                default: throw new Failure("unknown scenario " + args[0]);
            }
        } catch (Failure f) {
            System.err.println("FAIL " + args[0] + ": " + f.getMessage());
            for (Proc p : started)
                p.dump();
            for (Proc p : started)
                p.process.destroyForcibly();
            System.exit(1);
        }
        System.out.println("PASS " + args[0]);
    }
}
