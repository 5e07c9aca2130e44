// SPDX-License-Identifier: Apache-2.0
package vostrel;

import java.awt.image.BufferedImage;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.DataBufferInt;
import java.awt.image.PixelInterleavedSampleModel;
import java.awt.image.Raster;
import java.awt.image.SampleModel;
import java.awt.image.SinglePixelPackedSampleModel;
import java.awt.image.WritableRaster;
import java.util.Arrays;

/**
 * Where the pixels of a {@link BufferedImage} lie in its backing array, as
 * the natives of {@link ScreenMatchProxy} read them: no pixel is copied or
 * visited in Java for the common raster types. The natives read the fields
 * by name.
 *
 * <p>Pixel (x, y) begins at element {@code offset + y * scanlineStride +
 * x * (elements per pixel)} of {@code data}; a sub-image (from
 * {@link BufferedImage#getSubimage}) is described inside its parent's array.
 * The offset is found as the JDK's own raster addresses the array for getRGB
 * and drawing: its byte rasters leave out the
 * {@link DataBuffer#getOffset() buffer's offset}, its int rasters add it
 * (both probed once), and an image whose raster is of a class not probed
 * here is converted instead.
 */
final class ImagePixels {
    /** byte[]: one grey byte per pixel. */
    static final int GREY = 1;
    /** byte[]: blue, green, red per pixel. */
    static final int BGR = 2;
    /** byte[]: alpha, blue, green, red per pixel (alpha ignored). */
    static final int ABGR = 3;
    /** int[]: one 0xAARRGGBB int per pixel (alpha ignored). */
    static final int XRGB = 4;

    private static final int[] BGR_OFFSETS = {2, 1, 0};        // bands red, green, blue
    private static final int[] ABGR_OFFSETS = {3, 2, 1, 0};    // bands red, green, blue, alpha
    private static final int[] RGB_MASKS = {0xff0000, 0xff00, 0xff};
    private static final int[] ARGB_MASKS = {0xff0000, 0xff00, 0xff, 0xff000000};

    /**
     * How the JDK's rasters address their array, asked once of a raster made
     * the way {@link BufferedImage} makes them, over a buffer whose offset
     * skips one element: the raster class and whether it adds the offset.
     * What counts is what getRGB and drawing read, which go through the
     * raster's getDataElements (its getSample may say otherwise: in JDK 17
     * the byte rasters' getSample adds the offset, their getDataElements
     * does not).
     */
    private record Addressing(Class<?> rasterClass, boolean addsBufferOffset) {
        boolean describes(Raster raster) {
            return raster.getClass() == rasterClass;
        }
    }

    private static final Addressing BYTE_RASTERS = probe(Raster.createInterleavedRaster(
            new DataBufferByte(new byte[] {0, 7}, 1, 1), 1, 1, 1, 1, new int[] {0}, null));
    private static final Addressing INT_RASTERS = probe(Raster.createPackedRaster(
            new DataBufferInt(new int[] {0, 7}, 1, 1), 1, 1, 1, RGB_MASKS, null));

    private static Addressing probe(WritableRaster raster) {
        Object first = raster.getDataElements(0, 0, null);
        int value = first instanceof byte[] ? ((byte[]) first)[0] : ((int[]) first)[0];
        return new Addressing(raster.getClass(), value == 7);
    }

    final Object data;
    final int width;
    final int height;
    final int offset;
    final int scanlineStride;
    final int format;

    private ImagePixels(Object data, int width, int height, int offset, int scanlineStride, int format) {
        this.data = data;
        this.width = width;
        this.height = height;
        this.offset = offset;
        this.scanlineStride = scanlineStride;
        this.format = format;
    }

    /**
     * The pixels of an image, null for a null image. TYPE_3BYTE_BGR,
     * TYPE_BYTE_GRAY, TYPE_4BYTE_ABGR, TYPE_INT_RGB and TYPE_INT_ARGB are
     * described in place, sub-images included. Every other image is
     * converted once, with {@link BufferedImage#getRGB(int, int, int, int,
     * int[], int, int)}, into non-premultiplied sRGB whose alpha is then
     * ignored.
     *
     * <p>Reading an image's array in place makes Java2D stop caching it in
     * video memory; drawing it afterwards may be slower.
     */
    static ImagePixels of(BufferedImage image) {
        if (image == null) return null;
        int w = image.getWidth();
        int h = image.getHeight();
        if (w <= 0 || h <= 0) return new ImagePixels(null, Math.max(w, 0), Math.max(h, 0), 0, 0, 0);
        ImagePixels inPlace = inPlace(image, w, h);
        if (inPlace != null) return inPlace;
        int[] argb = image.getRGB(0, 0, w, h, null, 0, w);
        return new ImagePixels(argb, w, h, 0, w, XRGB);
    }

    /** The image's own array when its layout is one the natives read, else null. */
    private static ImagePixels inPlace(BufferedImage image, int w, int h) {
        Raster raster = image.getRaster();
        SampleModel sm = raster.getSampleModel();
        DataBuffer buffer = raster.getDataBuffer();
        if (buffer.getNumBanks() != 1) return null;
        // A sub-image's raster shares its parent's buffer; the translation
        // tells where its pixel (0, 0) lies in the parent.
        long dx = -(long) raster.getSampleModelTranslateX() + raster.getMinX();
        long dy = -(long) raster.getSampleModelTranslateY() + raster.getMinY();
        int type = image.getType();

        if (sm instanceof PixelInterleavedSampleModel && buffer instanceof DataBufferByte) {
            PixelInterleavedSampleModel pm = (PixelInterleavedSampleModel) sm;
            int[] bands = pm.getBandOffsets();
            int stride = pm.getPixelStride();
            int format;
            if (type == BufferedImage.TYPE_3BYTE_BGR && stride == 3 && Arrays.equals(bands, BGR_OFFSETS)) {
                format = BGR;
            } else if (type == BufferedImage.TYPE_4BYTE_ABGR && stride == 4 && Arrays.equals(bands, ABGR_OFFSETS)) {
                format = ABGR;
            } else if (type == BufferedImage.TYPE_BYTE_GRAY && stride == 1 && bands.length == 1 && bands[0] == 0) {
                format = GREY;
            } else {
                return null;
            }
            if (!BYTE_RASTERS.describes(raster)) return null;
            long first = (BYTE_RASTERS.addsBufferOffset() ? buffer.getOffset() : 0)
                    + dy * pm.getScanlineStride() + dx * stride;
            return described(((DataBufferByte) buffer).getData(), w, h, first, pm.getScanlineStride(), format);
        }
        if (sm instanceof SinglePixelPackedSampleModel && buffer instanceof DataBufferInt) {
            SinglePixelPackedSampleModel pm = (SinglePixelPackedSampleModel) sm;
            int[] masks = pm.getBitMasks();
            boolean rgb = type == BufferedImage.TYPE_INT_RGB && Arrays.equals(masks, RGB_MASKS);
            boolean argb = type == BufferedImage.TYPE_INT_ARGB && Arrays.equals(masks, ARGB_MASKS);
            if (!rgb && !argb) return null;
            if (!INT_RASTERS.describes(raster)) return null;
            long first = (INT_RASTERS.addsBufferOffset() ? buffer.getOffset() : 0)
                    + dy * pm.getScanlineStride() + dx;
            return described(((DataBufferInt) buffer).getData(), w, h, first, pm.getScanlineStride(), XRGB);
        }
        return null;
    }

    private static ImagePixels described(Object data, int w, int h, long offset, int scanlineStride, int format) {
        if (offset < 0 || offset > Integer.MAX_VALUE) return null;  // not a layout of ours: converted instead
        return new ImagePixels(data, w, h, (int) offset, scanlineStride, format);
    }
}
