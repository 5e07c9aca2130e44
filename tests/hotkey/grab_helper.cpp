// SPDX-License-Identifier: Apache-2.0
// A second X client for the hot-key tests: grabs and releases key
// combinations on the root window and changes the keyboard mapping on
// command, and reports the presses its own grabs receive.
//
// Commands on standard input, one per line; one answer line each:
//   grab KEYSYM MASK      -> "ok" or "error CODE"  (MASK: X modifier mask)
//   ungrab KEYSYM MASK    -> "ok"
//   swap KEYSYM KEYSYM    -> "ok" (the two keys exchange their symbols)
//   clear KEYSYM          -> "ok" (its key loses all symbols)
//   restore               -> "ok" (the cleared key gets them back)
//   modbits               -> "numlock MASK capslock MASK"
// Presses on its grabs are reported as "pressed KEYSYM".
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

namespace {

int g_error = 0;

int on_error(Display*, XErrorEvent* event) {
  if (g_error == 0) g_error = event->error_code;
  return 0;
}

unsigned mask_of(Display* display, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (code != 0 && map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "grab_helper: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(&on_error);
  const Window root = DefaultRootWindow(display);
  answer("ready");

  std::string pending;
  KeyCode saved_code = 0;
  int saved_per_code = 0;
  std::vector<KeySym> saved;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) {
        const KeySym sym = XkbKeycodeToKeysym(display, event.xkey.keycode, 0, 0);
        answer(std::string("pressed ") + XKeysymToString(sym));
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      }
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 1;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;

    char buffer[512];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) break;  // the test closed our input: done
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string command, a, b;
      line >> command >> a >> b;
      if (command == "grab" || command == "ungrab") {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(a.c_str()));
        const unsigned mask = static_cast<unsigned>(std::strtoul(b.c_str(), nullptr, 0));
        g_error = 0;
        if (command == "grab")
          XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
        else
          XUngrabKey(display, code, mask, root);
        XSync(display, False);
        answer(g_error == 0 ? "ok" : "error " + std::to_string(g_error));
      } else if (command == "swap") {
        // One request, so listeners never see a state with either symbol gone.
        const KeyCode first = XKeysymToKeycode(display, XStringToKeysym(a.c_str()));
        const KeyCode second = XKeysymToKeycode(display, XStringToKeysym(b.c_str()));
        const KeyCode lo = std::min(first, second), hi = std::max(first, second);
        const int count = hi - lo + 1;
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(display, lo, count, &per_code);
        for (int i = 0; i < per_code; ++i)
          std::swap(syms[(first - lo) * per_code + i], syms[(second - lo) * per_code + i]);
        XChangeKeyboardMapping(display, lo, per_code, syms, count);
        XFree(syms);
        XSync(display, False);
        answer("ok");
      } else if (command == "clear") {
        // Takes the symbol off its key; "restore" puts it back.
        saved_code = XKeysymToKeycode(display, XStringToKeysym(a.c_str()));
        KeySym* syms = XGetKeyboardMapping(display, saved_code, 1, &saved_per_code);
        saved.assign(syms, syms + saved_per_code);
        XFree(syms);
        std::vector<KeySym> none(saved.size(), NoSymbol);
        XChangeKeyboardMapping(display, saved_code, saved_per_code, none.data(), 1);
        XSync(display, False);
        answer("ok");
      } else if (command == "restore") {
        XChangeKeyboardMapping(display, saved_code, saved_per_code, saved.data(), 1);
        XSync(display, False);
        answer("ok");
      } else if (command == "modbits") {
        std::ostringstream out;
        out << "numlock " << mask_of(display, XK_Num_Lock) << " capslock "
            << mask_of(display, XK_Caps_Lock);
        answer(out.str());
      } else {
        answer("unknown command");
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
