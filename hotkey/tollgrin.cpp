// SPDX-License-Identifier: Apache-2.0
// Global hot keys for the Java class vostrel.Tollgrin: each registration
// names a no-argument void method of a Java object, which is called on the
// event thread whenever the shortcut is pressed.
#include "tollgrin.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "io/print_line.h"

using vision::detail::print_formatted;

namespace {

// The event thread is attached once and stays attached. On macOS it is the
// application's main thread; elsewhere it is the library's own thread, which
// must not keep the VM from shutting down, so it is attached as a daemon.
JNIEnv* attached_env(JavaVM* jvm) {
  JNIEnv* env = nullptr;
  if (jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK) return env;
#ifdef __APPLE__
  const jint status = jvm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
#else
  const jint status = jvm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr);
#endif
  return status == JNI_OK ? env : nullptr;
}

}  // namespace

CallbackData::CallbackData(JavaVM* jvm, int key_code, int modifiers, const char* method_name,
                           const char* method_signature, jobject callback_object)
    : jvm(jvm),
      key_code(key_code),
      modifiers(modifiers),
      method_name(method_name),
      method_signature(method_signature),
      callback_object(callback_object) {}

CallbackData::~CallbackData() {
  if (JNIEnv* env = attached_env(jvm)) env->DeleteGlobalRef(callback_object);
}

namespace {

// Created at the first registration and kept for the life of the process
// (the event thread may still read them while the process exits).
std::map<std::string, unsigned>* callbackIdMap = nullptr;
IdDataMap* idDataMap = nullptr;
std::map<std::string, EventHotKeyRef>* callbackRefMap = nullptr;

// Serialises registrations among Java threads and the event thread's look-ups.
// The platform layer answers registrations without the event thread, so
// holding it across them cannot deadlock with a press being dispatched.
std::mutex tablesMutex;

constexpr OSType kHotKeySignature = 0x68746B31;  // 'htk1'

}  // namespace

void callJavaMethod(JavaVM* jvm, jobject object, const char* method_name,
                    const char* method_signature) {
  JNIEnv* env = attached_env(jvm);
  if (!env) {
    print_formatted(stderr, "Cannot attach the event thread to the Java VM.\n");
    return;
  }
  jclass cls = env->GetObjectClass(object);
  jmethodID method = cls ? env->GetMethodID(cls, method_name, method_signature) : nullptr;
  if (method) {
    env->CallVoidMethod(object, method);
    if (env->ExceptionCheck()) {
      // The call-back's failure is shown like an uncaught exception and then
      // cleared, so the next press starts clean.
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
  } else {
    env->ExceptionClear();  // the NoSuchMethodError of the look-up
    print_formatted(stderr, "Callback method %s not found.\n", method_name);
  }
  if (cls) env->DeleteLocalRef(cls);
}

OSStatus shortcutHandler(EventHandlerCallRef, EventRef event, void* user_data) {
  try {
    EventHotKeyID hot_key_id{};
    const OSStatus status = GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID,
                                              nullptr, sizeof(hot_key_id), nullptr, &hot_key_id);
    if (status != noErr) return status;
    std::shared_ptr<CallbackData> record;
    {
      std::lock_guard<std::mutex> lock(tablesMutex);
      const auto* table = static_cast<const IdDataMap*>(user_data);
      if (table) {
        auto it = table->find(hot_key_id.id);
        if (it != table->end()) record = it->second;
      }
    }
    if (!record) return eventNotHandledErr;  // not one of ours: nothing to call
    print_formatted(stdout, "[JNI] shortcut pressed. %d\n", record->key_code);
    std::fflush(stdout);
    callJavaMethod(record->jvm, record->callback_object, record->method_name.c_str(),
                   record->method_signature.c_str());
    return noErr;
  } catch (...) {
    print_formatted(stderr, "Cannot dispatch the hot key press.\n");
    return eventInternalErr;
  }
}

void installShortcutHandler(CallbackData* data) {
  std::shared_ptr<CallbackData> record(data);
  std::shared_ptr<CallbackData> replaced;  // released after the lock is dropped
  std::lock_guard<std::mutex> lock(tablesMutex);
  if (!callbackIdMap) {
    callbackIdMap = new std::map<std::string, unsigned>;
    idDataMap = new IdDataMap;
    callbackRefMap = new std::map<std::string, EventHotKeyRef>;
  }
  const std::string& name = record->method_name;
  const bool first_registration = callbackIdMap->empty();
  unsigned id = 0;
  auto known = callbackIdMap->find(name);
  if (known == callbackIdMap->end()) {
    id = static_cast<unsigned>(callbackIdMap->size()) + 1;
    callbackIdMap->emplace(name, id);
    print_formatted(stdout, "[JNI] %s id: %u\n", name.c_str(), id);
    std::fflush(stdout);
  } else {
    id = known->second;
    auto old = callbackRefMap->find(name);
    if (old != callbackRefMap->end()) {
      UnregisterEventHotKey(old->second);
      callbackRefMap->erase(old);
    }
  }

  std::shared_ptr<CallbackData>& slot = (*idDataMap)[id];
  replaced = std::move(slot);
  slot = record;

  if (first_registration) {
    const EventTypeSpec event_type{kEventClassKeyboard, kEventHotKeyPressed};
    InstallEventHandler(GetApplicationEventTarget(), &shortcutHandler, 1, &event_type, idDataMap,
                        nullptr);
  }

  EventHotKeyRef hot_key = nullptr;
  const EventHotKeyID hot_key_id{kHotKeySignature, id};
  const OSStatus status =
      RegisterEventHotKey(static_cast<UInt32>(record->key_code),
                          static_cast<UInt32>(record->modifiers), hot_key_id,
                          GetApplicationEventTarget(), 0, &hot_key);
  if (status != noErr) {
    print_formatted(stderr, "Error registering shortcut handler.. %d\n", static_cast<int>(status));
    return;
  }
  (*callbackRefMap)[name] = hot_key;
}

extern "C" JNIEXPORT void JNICALL Java_vostrel_Tollgrin_installGlobalHotkey(
    JNIEnv* env, jobject /*receiver*/, jint key_code, jint modifiers, jobject callback,
    jstring method_name, jstring method_signature) {
  print_formatted(stdout, "[JNI] install global hotkey: %d\n", static_cast<int>(key_code));
  std::fflush(stdout);
  if (!callback || !method_name || !method_signature) {
    print_formatted(stderr, "installGlobalHotkey: the call-back object, method name and signature must not "
                    "be null.\n");
    return;
  }
  const char* name = env->GetStringUTFChars(method_name, nullptr);
  const char* signature = name ? env->GetStringUTFChars(method_signature, nullptr) : nullptr;
  JavaVM* jvm = nullptr;
  // A press calls the method with no arguments: one that takes any would
  // read garbage or crash the VM, so only "()V" is registered.
  const bool callable = signature && std::strcmp(signature, "()V") == 0;
  if (name && signature && !callable) {
    std::fprintf(stderr,
                 "Error registering shortcut handler.. %d (the call-back %s must take no arguments and "
                 "return nothing: signature ()V, not %s)\n",
                 static_cast<int>(paramErr), name, signature);
  }
  if (name && callable && env->GetJavaVM(&jvm) == JNI_OK) {
    jobject global = env->NewGlobalRef(callback);
    env->DeleteLocalRef(callback);
    if (global) {
      CallbackData* record = nullptr;
      try {
        record = new CallbackData(jvm, key_code, modifiers, name, signature, global);
      } catch (...) {
        env->DeleteGlobalRef(global);
      }
      if (record) {
        try {
          installShortcutHandler(record);
        } catch (...) {
          print_formatted(stderr, "installGlobalHotkey: out of memory.\n");
        }
      }
    }
  }
  // The record holds its own copies.
  if (signature) env->ReleaseStringUTFChars(method_signature, signature);
  if (name) env->ReleaseStringUTFChars(method_name, name);
}
