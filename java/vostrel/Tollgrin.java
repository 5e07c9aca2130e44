// SPDX-License-Identifier: Apache-2.0
package vostrel;

/**
 * System-wide keyboard shortcuts. Each registration names a method of an
 * object; the method is called, on the library's event thread, whenever the
 * shortcut is pressed in any application.
 *
 * <p>The natives (libTollgrin.so) come from java.library.path, else the file
 * named by the system property {@code vostrel.tollgrin.library}, else the
 * copy inside vostrel.jar.
 */
public final class Tollgrin {
    static {
        // Called here, so that the library belongs to this class's loader.
        try {
            System.loadLibrary("Tollgrin");
        } catch (UnsatisfiedLinkError e) {
            NativeLibrary.loadElsewhere("Tollgrin", "vostrel.tollgrin.library", e);
        }
    }

    /** Modifier mask bit (Carbon convention) of command: Super under X11. */
    public static final int CMD_KEY = 0x0100;
    /** Modifier mask bit of shift. */
    public static final int SHIFT_KEY = 0x0200;
    /** Modifier mask bit of option: Alt under X11. */
    public static final int OPTION_KEY = 0x0800;
    /** Modifier mask bit of control. */
    public static final int CONTROL_KEY = 0x1000;

    /** The signature of a call-back: no arguments, no result. */
    public static final String CALLBACK_SIGNATURE = "()V";

    private Tollgrin() {
    }

    /**
     * Registers the shortcut keyCode + modifiers (Carbon virtual key code and
     * modifier mask) for callback.methodName. Registering the same method
     * name again replaces its shortcut and object. Failures are reported on
     * standard error; nothing is thrown.
     */
    public static native void installGlobalHotkey(int keyCode, int modifiers, Object callback,
                                                  String methodName, String methodSignature);
}
