// SPDX-License-Identifier: Apache-2.0
// The X11 implementation of the hot-key event operations, on a private
// Xvfb with xdotool pressing keys; and the press handler of the natives for
// a hot key that has no record. One process: the layer is process-wide.
#include "carbon_events.h"
#include "tollgrin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the hot-key calls end to end: tests register shortcuts, xdotool presses them, and a
// callback stores what arrives in a Recorder that the test waits on. The suite set-up installs
// that callback twice, and an event reaches newer first, going on to older when newer answers
// eventNotHandledErr. Tests block in wait_for without running an event loop, so delivery comes
// from another thread. The handlers and both recorders last for the whole process, so counts build
// up from test to test, and most checks are made against a count taken just before the press.
constexpr UInt32 kF5 = 0x60, kF6 = 0x61, kF7 = 0x62;
constexpr OSType kSignature = 0x74657374;  // 'test'

// What a handler saw: the identifiers read from each event it was given.
struct Recorder {
  // Guards seen and parameter_checks. The answer field is atomic instead, because tests set it
  // without taking the lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EventHotKeyID> seen;
  std::vector<OSStatus> parameter_checks;  // statuses of misuse of GetEventParameter
  std::atomic<OSStatus> answer{noErr};    // what the handler returns

  // The count is a total since the process started, not a number of new events. The predicate is
  // tested before sleeping, so an event that came before the call is not missed; false means ten
  // seconds passed without enough events.
  bool wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
};

// Reads the identifier properly, then calls GetEventParameter in four wrong ways and keeps each
// status. Three of those calls are also given &id, and id is stored after them, so a failing call
// that wrote to its buffer would show up in seen.
OSStatus record(EventHandlerCallRef, EventRef event, void* user_data) {
  auto* recorder = static_cast<Recorder*>(user_data);
  EventHotKeyID id{};
  EventParamType type = 0;
  ByteCount size = 0;
  const OSStatus status = GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID,
                                            &type, sizeof id, &size, &id);
  char small[4];
  // The braces evaluate their entries from left to right, and the delivery test compares this list
  // by position, so a new check must be added at the same place in both.
  std::vector<OSStatus> checks = {
      status,
      static_cast<OSStatus>(type == typeEventHotKeyID && size == sizeof id ? noErr : paramErr),
      GetEventParameter(event, 0x6B636F64 /* 'kcod' */, typeEventHotKeyID, nullptr, sizeof id,
                        nullptr, &id),
      GetEventParameter(event, kEventParamDirectObject, 0x6C6F6E67 /* 'long' */, nullptr,
                        sizeof id, nullptr, &id),
      GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof small,
                        nullptr, small),
      GetEventParameter(nullptr, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                        nullptr, &id),
  };
  std::lock_guard<std::mutex> lock(recorder->mutex);
  recorder->seen.push_back(id);
  recorder->parameter_checks = checks;
  recorder->changed.notify_all();
  // The answer is read before the lock is released. A test woken by the notification must first
  // get the mutex, so changing answer after wait_for returns cannot alter the result for the event
  // just recorded.
  return recorder->answer.load();
}

// A failed ASSERT here returns from press alone, not from the test calling it. The command has
// ended when this returns, but the event may still be on its way, which is why callers go on to
// wait_for.
void press(const std::string& keys) {
  ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
}

// Installed once for the whole process; newer handlers come first.
Recorder older;
Recorder newer;

class HotkeyPlatform : public ::testing::Test {
 protected:
  // The first installation passes no place for a handler reference and the second asks for one, so
  // both forms are covered. The order matters: the handler installed last is offered events first.
  static void SetUpTestSuite() {
    const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), &record, 1, &type, &older, nullptr),
              noErr);
    EventHandlerRef ref = nullptr;
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), &record, 1, &type, &newer, &ref),
              noErr);
    EXPECT_NE(ref, nullptr);
  }
};

// Each call spoils one argument. A missing pointer or an empty event list gives paramErr, while a
// key code or modifier that cannot be registered gives eventHotKeyInvalidErr.
TEST_F(HotkeyPlatform, RejectsBadArguments) {
  const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
  EventHotKeyRef ref = nullptr;
  EXPECT_EQ(InstallEventHandler(nullptr, &record, 1, &type, nullptr, nullptr), paramErr);
  EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), nullptr, 1, &type, nullptr, nullptr),
            paramErr);
  EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), &record, 0, &type, nullptr, nullptr),
            paramErr);
  EXPECT_EQ(RegisterEventHotKey(kF5, controlKey, {kSignature, 1}, nullptr, 0, &ref), paramErr);
  EXPECT_EQ(RegisterEventHotKey(kF5, controlKey, {kSignature, 1}, GetApplicationEventTarget(), 0,
                                nullptr),
            paramErr);
  EXPECT_EQ(RegisterEventHotKey(0x0A, controlKey, {kSignature, 1}, GetApplicationEventTarget(), 0,
                                &ref),
            eventHotKeyInvalidErr);
  EXPECT_EQ(RegisterEventHotKey(kF5, alphaLock, {kSignature, 1}, GetApplicationEventTarget(), 0,
                                &ref),
            eventHotKeyInvalidErr);
  EXPECT_EQ(UnregisterEventHotKey(nullptr), paramErr);
}

// Uses absolute positions, seen[0] and wait_for(1), so it relies on no earlier test having pressed
// a key that reached the recorders.
TEST_F(HotkeyPlatform, DeliversTheIdentifierAndPassesUnhandledEventsOn) {
  EventHotKeyRef ref = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kF5, controlKey | shiftKey, {kSignature, 42},
                                GetApplicationEventTarget(), 0, &ref),
            noErr);
  // Handled by the newer handler: the older one never sees it.
  newer.answer = noErr;
  press("ctrl+shift+F5");
  ASSERT_TRUE(newer.wait_for(1));
  {
    std::lock_guard<std::mutex> lock(newer.mutex);
    EXPECT_EQ(newer.seen[0].signature, kSignature);
    EXPECT_EQ(newer.seen[0].id, 42u);
    EXPECT_EQ(newer.parameter_checks,
              (std::vector<OSStatus>{noErr, noErr, eventParameterNotFoundErr,
                                     eventParameterNotFoundErr, paramErr, paramErr}));
  }
  // Not handled by the newer one: it goes on to the older.
  newer.answer = eventNotHandledErr;
  press("ctrl+shift+F5");
  ASSERT_TRUE(older.wait_for(1));
  EXPECT_EQ(newer.count(), 2u);
  EXPECT_EQ(older.seen[0].id, 42u);
  // Back to handled, since the recorder is shared and later tests would otherwise pass their
  // events on to older as well.
  newer.answer = noErr;
  EXPECT_EQ(UnregisterEventHotKey(ref), noErr);
}

TEST_F(HotkeyPlatform, OneShortcutOnceAndUnregisterOnce) {
  EventHotKeyRef first = nullptr, second = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kF6, optionKey, {kSignature, 1}, GetApplicationEventTarget(), 0,
                                &first),
            noErr);
  // A different identifier does not help: the clash is on key and modifiers. Once first is
  // unregistered, the same pair is accepted, and the press below must carry id 2.
  EXPECT_EQ(RegisterEventHotKey(kF6, optionKey, {kSignature, 2}, GetApplicationEventTarget(), 0,
                                &second),
            eventHotKeyExistsErr);
  EXPECT_EQ(UnregisterEventHotKey(first), noErr);
  ASSERT_EQ(RegisterEventHotKey(kF6, optionKey, {kSignature, 2}, GetApplicationEventTarget(), 0,
                                &second),
            noErr);
  const std::size_t before = newer.count();
  press("alt+F6");
  ASSERT_TRUE(newer.wait_for(before + 1));
  {
    std::lock_guard<std::mutex> lock(newer.mutex);
    EXPECT_EQ(newer.seen.back().id, 2u);
  }
  EXPECT_EQ(UnregisterEventHotKey(second), noErr);
}

// Four threads make 50 register and unregister rounds each, every thread on its own key so that
// none can meet eventHotKeyExistsErr, while ten presses of a fifth shortcut must all arrive.
TEST_F(HotkeyPlatform, RegistersFromManyThreadsWhileKeysArePressed) {
  EventHotKeyRef stable = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kF5, controlKey, {kSignature, 77}, GetApplicationEventTarget(), 0,
                                &stable),
            noErr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (UInt32 t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 50; ++round) {
        EventHotKeyRef ref = nullptr;
        // Key codes 0x12.. are the digits 1-4.
        if (RegisterEventHotKey(0x12 + t, controlKey | optionKey, {kSignature, 100 + t},
                                GetApplicationEventTarget(), 0, &ref) != noErr ||
            UnregisterEventHotKey(ref) != noErr)
          ++failures;
      }
    });
  }
  const std::size_t before = newer.count();
  for (int i = 1; i <= 10; ++i) {
    press("ctrl+F5");
    // Waiting for each press before sending the next ties every event to its key stroke; the exact
    // count after the loop then rules out duplicates.
    ASSERT_TRUE(newer.wait_for(before + i));
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(newer.count(), before + 10);
  EXPECT_EQ(UnregisterEventHotKey(stable), noErr);
  // A reference that was once valid gives eventHotKeyInvalidErr, unlike a null one, which gives
  // paramErr.
  EXPECT_EQ(UnregisterEventHotKey(stable), eventHotKeyInvalidErr);  // already gone
}

// A press whose id has no record: the natives' handler calls nothing,
// prints nothing and leaves the event to the next handler.
TEST_F(HotkeyPlatform, PressWithoutRecordCallsNothing) {
  // Static because the handler stays installed after the test ends and keeps a pointer to this
  // map.
  static IdDataMap no_records;
  const EventTypeSpec type{kEventClassKeyboard, kEventHotKeyPressed};
  // Installed last, so it is asked before newer. The press can reach newer only if shortcutHandler
  // leaves it unhandled.
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), &shortcutHandler, 1, &type,
                                &no_records, nullptr),
            noErr);
  EventHotKeyRef ref = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kF7, cmdKey, {0x68746B31, 9}, GetApplicationEventTarget(), 0,
                                &ref),
            noErr);
  const std::size_t before = newer.count();
  testing::internal::CaptureStdout();
  press("super+F7");
  // Held in a variable so that the capture is ended before anything is asserted. Once newer has
  // the event, shortcutHandler has already run, so whatever it printed is in the captured text.
  const bool passed_on = newer.wait_for(before + 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(passed_on);
  EXPECT_EQ(printed, "");
  {
    std::lock_guard<std::mutex> lock(newer.mutex);
    EXPECT_EQ(newer.seen.back().id, 9u);
  }
}

}  // namespace
