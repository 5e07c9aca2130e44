// SPDX-License-Identifier: Apache-2.0
// The hot-key event operations of carbon_events.h, implemented with X11
// passive key grabs on the root window.
//
// Threads: one X thread owns the Display connection exclusively (so Xlib
// needs no XInitThreads) and does every grab, ungrab and event read;
// registering threads hand it their requests and wait for the answer. Key
// presses are queued to a second thread that runs the installed handlers, so
// a slow or re-registering call-back never stalls the X connection.
#ifndef __APPLE__

#include "carbon_events.h"
#include "keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "io/print_line.h"

using vision::detail::print_formatted;

struct OpaqueEventTargetRef {
  int unused;
};

struct OpaqueEventHandlerRef {
  EventHandlerUPP proc;
  std::vector<EventTypeSpec> types;
  void* user_data;
};

struct OpaqueEventRef {
  OSType event_class;
  UInt32 event_kind;
  EventHotKeyID hot_key_id;
};

struct OpaqueEventHotKeyRef {
  UInt32 key_code;   // as registered (Carbon)
  UInt32 modifiers;  // as registered (Carbon)
  EventHotKeyID id;
  unsigned long keysym;
  // The grab as made on the current keyboard mapping; keycode 0 = none.
  KeyCode keycode = 0;
  unsigned x_modifiers = 0;
  std::vector<unsigned> grabbed_masks;
  bool down = false;  // pressed and not yet released: repeats are ignored
  bool lost = false;  // no grab since a keyboard mapping change
};

namespace {

// Collects the X errors of one connection while it is alive. Xlib's error
// handler is process-wide, so errors of other connections (a toolkit in the
// same process) go on to whatever handler was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    first_error_ = Success;
    trapped_.store(display);
    previous_.store(XSetErrorHandler(&ErrorTrap::handle));
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_.load());
    trapped_.store(nullptr);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request sent so far and
  // returns the first error code since the last sync (Success for none).
  int sync() {
    XSync(display_, False);
    const int error = first_error_;
    first_error_ = Success;
    return error;
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    if (display == trapped_.load()) {
      if (first_error_ == Success) first_error_ = event->error_code;
      return 0;
    }
    XErrorHandler previous = previous_.load();
    return previous ? previous(display, event) : 0;
  }

  Display* display_;
  static std::atomic<Display*> trapped_;
  static std::atomic<XErrorHandler> previous_;
  static int first_error_;  // written only on the X thread
};

std::atomic<Display*> ErrorTrap::trapped_{nullptr};
std::atomic<XErrorHandler> ErrorTrap::previous_{nullptr};
int ErrorTrap::first_error_ = Success;

hotkey::ModifierBits read_modifier_bits(Display* display) {
  std::vector<std::vector<unsigned long>> keysyms(8);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return hotkey::ModifierBits{};
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[m * map->max_keypermod + k];
      if (code == 0) continue;
      int per_code = 0;
      KeySym* syms = XGetKeyboardMapping(display, code, 1, &per_code);
      if (!syms) continue;
      for (int i = 0; i < per_code; ++i)
        if (syms[i] != NoSymbol) keysyms[m].push_back(syms[i]);
      XFree(syms);
    }
  }
  XFreeModifiermap(map);
  return hotkey::modifier_bits_from_mapping(keysyms);
}

class X11HotKeys {
 public:
  // Lives until the process ends: its threads may still run during exit.
  static X11HotKeys& instance() {
    static X11HotKeys* service = new X11HotKeys;
    return *service;
  }

  OSStatus install_handler(EventHandlerUPP proc, ItemCount count, const EventTypeSpec* list,
                           void* user_data, EventHandlerRef* out) {
    auto* handler = new OpaqueEventHandlerRef{proc, std::vector<EventTypeSpec>(list, list + count),
                                              user_data};
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(handler);
    if (out) *out = handler;
    // Without a display the handler waits for the first hot key that finds one.
    ensure_started();
    return noErr;
  }

  OSStatus register_hot_key(UInt32 key_code, UInt32 modifiers, EventHotKeyID id,
                            EventHotKeyRef* out) {
    const unsigned long keysym = hotkey::keysym_for_key_code(key_code);
    unsigned unused = 0;
    if (keysym == 0 || !hotkey::x_modifiers_for(modifiers, hotkey::ModifierBits{}, &unused))
      return eventHotKeyInvalidErr;
    return run_on_x_thread([=]() -> OSStatus {
      auto* hot_key = new OpaqueEventHotKeyRef;
      hot_key->key_code = key_code;
      hot_key->modifiers = modifiers;
      hot_key->id = id;
      hot_key->keysym = keysym;
      const OSStatus status = grab(hot_key);
      if (status != noErr) {
        delete hot_key;
        return status;
      }
      hot_keys_.push_back(hot_key);
      *out = hot_key;
      return noErr;
    });
  }

  OSStatus unregister_hot_key(EventHotKeyRef hot_key) {
    return run_on_x_thread([=]() -> OSStatus {
      auto it = std::find(hot_keys_.begin(), hot_keys_.end(), hot_key);
      if (it == hot_keys_.end()) return eventHotKeyInvalidErr;
      hot_keys_.erase(it);
      ungrab(hot_key);
      delete hot_key;
      return noErr;
    });
  }

 private:
  enum class State { idle, running, lost };

  struct Request {
    std::function<OSStatus()> work;
    OSStatus result = eventInternalErr;
    bool done = false;
  };

  // Opens the connection and starts both threads on first use. Caller holds
  // mutex_. Retried on later calls while no display can be opened.
  bool ensure_started() {
    if (state_ == State::running) return true;
    if (state_ == State::lost) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      if (!no_display_reported_) {
        print_formatted(stderr, "hotkey: cannot open the X display \"%s\"; no global hot keys\n",
                        XDisplayName(nullptr));
        no_display_reported_ = true;
      }
      return false;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      print_formatted(stderr, "hotkey: cannot create a pipe: %s\n", std::strerror(errno));
      XCloseDisplay(display);
      return false;
    }
    // Losing the server must stop the hot keys, not end the whole process:
    // Xlib's default handlers exit. Other connections keep theirs.
    our_display_.store(display);
    previous_io_handler_.store(XSetIOErrorHandler(&X11HotKeys::io_error));
    XSetIOErrorExitHandler(display, &X11HotKeys::connection_lost, this);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    bits_ = read_modifier_bits(display);
    display_ = display;
    try {
      std::thread x_thread(&X11HotKeys::x_loop, this);
      x_thread.detach();
      std::thread(&X11HotKeys::dispatch_loop, this).detach();
    } catch (...) {
      print_formatted(stderr, "hotkey: cannot start the event threads\n");
      state_ = State::lost;
      return false;
    }
    state_ = State::running;
    return true;
  }

  OSStatus run_on_x_thread(std::function<OSStatus()> work) {
    Request request;
    request.work = std::move(work);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ensure_started()) return eventInternalErr;
    requests_.push_back(&request);
    wake();
    done_cv_.wait(lock, [&] { return request.done; });
    return request.result;
  }

  void wake() {
    const char byte = 1;
    if (write(wake_[1], &byte, 1) < 0) {
      // A full pipe already holds a wake-up.
    }
  }

  static int io_error(Display* display) {
    if (display == our_display_.load()) return 0;
    XIOErrorHandler previous = previous_io_handler_.load();
    return previous ? previous(display) : 0;
  }

  static void connection_lost(Display*, void* self) {
    static_cast<X11HotKeys*>(self)->lost_ = true;
  }

  void x_loop() {
    const int x_fd = ConnectionNumber(display_);
    while (!lost_) {
      handle_queued_events();
      if (lost_) break;
      std::deque<Request*> requests;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests.swap(requests_);
      }
      if (!requests.empty()) {
        for (Request* request : requests) {
          // Events that reached the server before this request (a mapping
          // change, say) are handled first.
          XSync(display_, False);
          handle_queued_events();
          OSStatus result = eventInternalErr;
          if (!lost_) {
            try {
              result = request->work();
            } catch (...) {
              // Out of memory: the request fails, the thread goes on.
            }
          }
          std::lock_guard<std::mutex> lock(mutex_);
          request->result = result;
          request->done = true;
        }
        done_cv_.notify_all();
        continue;
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        while (read(wake_[0], buffer, sizeof buffer) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) XPending(display_);  // reports the loss
    }
    print_formatted(stderr, "hotkey: lost the X display connection; global hot keys stop\n");
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::lost;
    for (Request* request : requests_) {
      request->result = eventInternalErr;
      request->done = true;
    }
    requests_.clear();
    done_cv_.notify_all();
  }

  void handle_queued_events() {
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (lost_) return;
      handle(event);
    }
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case KeyPress: {
        const unsigned state = hotkey::shortcut_state(event.xkey.state, bits_);
        for (OpaqueEventHotKeyRef* hot_key : hot_keys_) {
          if (hot_key->keycode != event.xkey.keycode || hot_key->x_modifiers != state) continue;
          if (hot_key->down) return;  // auto-repeat
          hot_key->down = true;
          std::lock_guard<std::mutex> lock(mutex_);
          presses_.push_back(hot_key->id);
          press_cv_.notify_one();
          return;
        }
        break;
      }
      case KeyRelease:
        for (OpaqueEventHotKeyRef* hot_key : hot_keys_)
          if (hot_key->keycode == event.xkey.keycode) hot_key->down = false;
        break;
      case MappingNotify:
        if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) {
          XRefreshKeyboardMapping(&event.xmapping);
          regrab_all();
        }
        break;
      default:
        break;
    }
  }

  // A keyboard mapping change can move a key symbol to another key code and
  // the lock modifiers to other bits. Grabs still right are left alone: the
  // server also reports a change whenever another keyboard device (XTest,
  // say) takes over, and a press must not fall into an ungrab-regrab gap.
  void regrab_all() {
    bits_ = read_modifier_bits(display_);
    for (OpaqueEventHotKeyRef* hot_key : hot_keys_) {
      Grab wanted;
      if (hot_key->keycode != 0 && plan(hot_key, &wanted) == noErr &&
          wanted.keycode == hot_key->keycode && wanted.x_modifiers == hot_key->x_modifiers &&
          wanted.masks == hot_key->grabbed_masks)
        continue;
      ungrab(hot_key);
      const OSStatus status = grab(hot_key);
      const unsigned id = hot_key->id.id, key_code = hot_key->key_code;
      if (status != noErr && !hot_key->lost) {
        print_formatted(stderr, "hotkey: shortcut %u (key code %u) lost after a keyboard mapping change: %d\n",
                        id, key_code, static_cast<int>(status));
      } else if (status == noErr && hot_key->lost) {
        print_formatted(stderr, "hotkey: shortcut %u (key code %u) active again\n", id, key_code);
      }
      hot_key->lost = status != noErr;
    }
  }

  struct Grab {
    KeyCode keycode = 0;
    unsigned x_modifiers = 0;
    std::vector<unsigned> masks;
  };

  // The grabs a hot key needs on the current mapping.
  OSStatus plan(const OpaqueEventHotKeyRef* hot_key, Grab* grab) {
    if (!hotkey::x_modifiers_for(hot_key->modifiers, bits_, &grab->x_modifiers))
      return eventHotKeyInvalidErr;
    grab->keycode = XKeysymToKeycode(display_, hot_key->keysym);
    if (grab->keycode == 0) return eventHotKeyInvalidErr;
    grab->masks = hotkey::lock_variants(bits_);
    return noErr;
  }

  // Grabs the shortcut with every lock state; all or nothing.
  OSStatus grab(OpaqueEventHotKeyRef* hot_key) {
    Grab wanted;
    const OSStatus status = plan(hot_key, &wanted);
    if (status != noErr) return status;
    const KeyCode keycode = wanted.keycode;
    const unsigned x_modifiers = wanted.x_modifiers;
    for (const OpaqueEventHotKeyRef* other : hot_keys_)
      if (other != hot_key && other->keycode == keycode && other->x_modifiers == x_modifiers)
        return eventHotKeyExistsErr;

    const Window root = DefaultRootWindow(display_);
    ErrorTrap trap(display_);
    for (unsigned lock : wanted.masks)
      XGrabKey(display_, keycode, x_modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    const int error = trap.sync();
    if (error != Success) {
      // Only this client's grabs are removed; another client's stay.
      for (unsigned lock : wanted.masks) XUngrabKey(display_, keycode, x_modifiers | lock, root);
      trap.sync();
      return error == BadAccess ? eventHotKeyExistsErr : eventInternalErr;
    }
    hot_key->keycode = keycode;
    hot_key->x_modifiers = x_modifiers;
    hot_key->grabbed_masks = wanted.masks;
    hot_key->down = false;
    return noErr;
  }

  void ungrab(OpaqueEventHotKeyRef* hot_key) {
    if (hot_key->keycode == 0) return;
    const Window root = DefaultRootWindow(display_);
    ErrorTrap trap(display_);
    for (unsigned lock : hot_key->grabbed_masks)
      XUngrabKey(display_, hot_key->keycode, hot_key->x_modifiers | lock, root);
    trap.sync();
    hot_key->keycode = 0;
    hot_key->grabbed_masks.clear();
  }

  // Runs the installed handlers for each press, newest handler first, until
  // one reports the event handled.
  void dispatch_loop() {
    for (;;) {
      EventHotKeyID id{};
      std::vector<EventHandlerRef> handlers;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        press_cv_.wait(lock, [&] { return !presses_.empty(); });
        id = presses_.front();
        presses_.pop_front();
        handlers = handlers_;
      }
      OpaqueEventRef event{kEventClassKeyboard, kEventHotKeyPressed, id};
      for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        const auto& types = (*it)->types;
        const bool wanted = std::any_of(types.begin(), types.end(), [](const EventTypeSpec& t) {
          return t.eventClass == kEventClassKeyboard && t.eventKind == kEventHotKeyPressed;
        });
        if (wanted && (*it)->proc(nullptr, &event, (*it)->user_data) != eventNotHandledErr) break;
      }
    }
  }

  static std::atomic<Display*> our_display_;
  static std::atomic<XIOErrorHandler> previous_io_handler_;

  std::mutex mutex_;  // everything below that two threads share
  std::condition_variable done_cv_;
  std::condition_variable press_cv_;
  State state_ = State::idle;
  bool no_display_reported_ = false;
  int wake_[2] = {-1, -1};
  std::deque<Request*> requests_;
  std::deque<EventHotKeyID> presses_;
  std::vector<EventHandlerRef> handlers_;

  // The X thread's own (after start).
  Display* display_ = nullptr;
  bool lost_ = false;
  hotkey::ModifierBits bits_;
  std::vector<OpaqueEventHotKeyRef*> hot_keys_;
};

std::atomic<Display*> X11HotKeys::our_display_{nullptr};
std::atomic<XIOErrorHandler> X11HotKeys::previous_io_handler_{nullptr};

}  // namespace

EventTargetRef GetApplicationEventTarget() {
  static OpaqueEventTargetRef application{0};
  return &application;
}

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef) {
  if (inTarget != GetApplicationEventTarget() || !inHandler || inNumTypes == 0 || !inList)
    return paramErr;
  try {
    return X11HotKeys::instance().install_handler(inHandler, inNumTypes, inList, inUserData, outRef);
  } catch (...) {
    return eventInternalErr;
  }
}

OSStatus RegisterEventHotKey(UInt32 inHotKeyCode, UInt32 inHotKeyModifiers,
                             EventHotKeyID inHotKeyID, EventTargetRef inTarget,
                             OptionBits /*inOptions*/, EventHotKeyRef* outRef) {
  if (inTarget != GetApplicationEventTarget() || !outRef) return paramErr;
  try {
    return X11HotKeys::instance().register_hot_key(inHotKeyCode, inHotKeyModifiers, inHotKeyID,
                                                   outRef);
  } catch (...) {
    return eventInternalErr;
  }
}

OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey) {
  if (!inHotKey) return paramErr;
  try {
    return X11HotKeys::instance().unregister_hot_key(inHotKey);
  } catch (...) {
    return eventInternalErr;
  }
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData) {
  if (!inEvent) return paramErr;
  if (inName != kEventParamDirectObject || inDesiredType != typeEventHotKeyID ||
      inEvent->event_class != kEventClassKeyboard)
    return eventParameterNotFoundErr;
  if (outData && inBufferSize < sizeof(EventHotKeyID)) return paramErr;
  if (outActualType) *outActualType = typeEventHotKeyID;
  if (outActualSize) *outActualSize = sizeof(EventHotKeyID);
  if (outData) std::memcpy(outData, &inEvent->hot_key_id, sizeof(EventHotKeyID));
  return noErr;
}

#endif  // !__APPLE__

