// SPDX-License-Identifier: Apache-2.0
// The natives of the Java class vostrel.ScreenMatchProxy, exported under the
// names the Java virtual machine derives from the class and method names.
#pragma once

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// Match[] screenMatch(String target, String screen, double threshold, int n)
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenMatch(JNIEnv* env, jclass self, jstring target,
                                                                         jstring screen, jdouble threshold, jint n);

// Match[] screenMatchByOCR(String text, String screen, double threshold, int n)
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenMatchByOCR(JNIEnv* env, jclass self, jstring text,
                                                                              jstring screen, jdouble threshold,
                                                                              jint n);

// Match[] screenDiff(String first, String second); overloaded, hence the
// argument signature in the name.
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv* env, jclass self, jstring first, jstring second);

// Match[] screenDiff(String first, String second, String outputPath)
JNIEXPORT jobjectArray JNICALL
Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2(
    JNIEnv* env, jclass self, jstring first, jstring second, jstring output_path);

// The private natives behind the BufferedImage methods (vostrel.ImagePixels
// describes each image's array).
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_matchImage(JNIEnv* env, jclass self, jobject target,
                                                                        jobject screen, jdouble threshold, jint n,
                                                                        jint x, jint y, jint w, jint h);
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_matchTextInImage(JNIEnv* env, jclass self,
                                                                              jstring text, jobject screen,
                                                                              jdouble threshold, jint n, jint x,
                                                                              jint y, jint w, jint h);
JNIEXPORT jobjectArray JNICALL Java_vostrel_ScreenMatchProxy_diffImages(JNIEnv* env, jclass self, jobject first,
                                                                        jobject second, jstring output_path);

// The private natives of vostrel.Vision. An image argument is a
// vostrel.ImagePixels, a String (a file path) or null (the live screen).
JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_find0(JNIEnv* env, jclass self, jobject target, jobject screen,
                                                         jdouble threshold, jint n, jint x, jint y, jint w, jint h);
JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_findText0(JNIEnv* env, jclass self, jstring text, jobject screen,
                                                             jdouble min_votes, jint n, jint x, jint y, jint w,
                                                             jint h);
JNIEXPORT jobjectArray JNICALL Java_vostrel_Vision_readText0(JNIEnv* env, jclass self, jobject screen, jint x,
                                                             jint y, jint w, jint h);
JNIEXPORT jintArray JNICALL Java_vostrel_Vision_diff0(JNIEnv* env, jclass self, jobject first, jobject second,
                                                      jstring picture);
JNIEXPORT jbyteArray JNICALL Java_vostrel_Vision_capture0(JNIEnv* env, jclass self, jint x, jint y, jint w, jint h,
                                                          jintArray placed);

#ifdef __cplusplus
}
#endif
