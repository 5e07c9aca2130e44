// SPDX-License-Identifier: Apache-2.0
// Internals of libTollgrin shared with its tests; Java sees only the native
// method Java_vostrel_Tollgrin_installGlobalHotkey.
#pragma once

#include <jni.h>

#include "carbon_events.h"

#include <map>
#include <memory>
#include <string>

// One registration. The record owns copies of the method name and signature
// (modified UTF-8, as the VM gave them) and the global reference to the
// call-back object; a record replaced by a later registration of its name
// releases them once the last press using it has returned.
struct CallbackData {
  JavaVM* jvm;
  int key_code;
  int modifiers;
  std::string method_name;
  std::string method_signature;
  jobject callback_object;

  CallbackData(JavaVM* jvm, int key_code, int modifiers, const char* method_name,
               const char* method_signature, jobject callback_object);
  ~CallbackData();
  CallbackData(const CallbackData&) = delete;
  CallbackData& operator=(const CallbackData&) = delete;
};

// id -> current record; the event handler's user data.
using IdDataMap = std::map<unsigned, std::shared_ptr<CallbackData>>;

void installShortcutHandler(CallbackData* record);
OSStatus shortcutHandler(EventHandlerCallRef call, EventRef event, void* user_data);
void callJavaMethod(JavaVM* jvm, jobject object, const char* method_name,
                    const char* method_signature);

extern "C" JNIEXPORT void JNICALL Java_vostrel_Tollgrin_installGlobalHotkey(
    JNIEnv* env, jobject receiver, jint key_code, jint modifiers, jobject callback,
    jstring method_name, jstring method_signature);
