// SPDX-License-Identifier: Apache-2.0
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.time.Duration;
import java.util.List;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

import vostrel.Vision;

/** The live-screen forms with no display to grab (DISPLAY unset): an UncheckedIOException saying so. */
class VisionNoDisplayTest {
    @Test
    void everyLiveFormThrowsUncheckedIOException() {
        assertEquals(null, System.getenv("DISPLAY"), "run with DISPLAY unset");
        BufferedImage t = Pictures.noise(20, 20, 1);
        Rectangle r = new Rectangle(0, 0, 100, 100);
        Duration d = Duration.ofMillis(10);
        List<Executable> calls = List.of(
                () -> Vision.captureScreen(), () -> Vision.captureScreen(r),
                () -> Vision.find(t, 0.9), () -> Vision.find(t, r, 0.9), () -> Vision.findAll(t, 0.9, 3),
                () -> Vision.findAll(t, r, 0.9, 3), () -> Vision.findText("OK"), () -> Vision.findText("OK", r),
                () -> Vision.readText(), () -> Vision.readText(r),
                () -> Vision.waitFor(t, d, d), () -> Vision.waitVanish(t, r, 0.9, d, d));
        for (Executable call : calls) {
            UncheckedIOException e = assertThrows(UncheckedIOException.class, call);
            assertEquals("cannot grab the screen: no X display given and DISPLAY is not set", e.getMessage());
            assertTrue(e.getCause() instanceof IOException);
        }
    }
}
