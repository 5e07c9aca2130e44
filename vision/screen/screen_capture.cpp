// SPDX-License-Identifier: Apache-2.0
#include "vision/screen_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vision/image_io.h"
#include "io/pixel_budget.h"

// The grab talks to the X server through an XCB connection of its own, not
// through Xlib: Xlib ends the whole process (exit) when the server goes away,
// and its calls wait for ever on a server that has stopped answering. XCB
// reports a broken connection as an error, and the connection runs over a
// socket this file opens itself, so a watchdog can shut that socket down at
// the deadline, which ends whatever XCB was waiting for.
#ifdef VISION_HAVE_XCB
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xauth.h>
#include <xcb/xcb.h>
#ifdef VISION_HAVE_XCB_SHM
#include <sys/mman.h>
#include <xcb/shm.h>
#endif

#include "screen/x_pixels.h"
#endif

namespace vision {

using namespace detail;  // the library's own helpers

cv::Mat capture_screen(const char* display_name, std::string* why) {
  return capture_screen_within(display_name, kCaptureSeconds, nullptr, why);
}

#ifdef VISION_HAVE_XCB
namespace {

using Clock = std::chrono::steady_clock;

void set_why(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// A descriptor closed on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool stop_asked(const volatile std::sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

// Ends the connection at the deadline, or once *stop is set: shutting the
// socket down makes every read and write on it return, in XCB as anywhere.
// It shuts down a descriptor of its own (XCB owns a duplicate, and closes it
// when it likes), so it can never hit a descriptor reused by someone else.
class Watchdog {
 public:
  enum Verdict { kNone, kTimedOut, kStopped };

  Watchdog(int socket, Clock::time_point deadline, const volatile std::sig_atomic_t* stop)
      : socket_(socket), deadline_(deadline), stop_(stop) {
    // The host's signal handlers run on the host's threads, not on this one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  Verdict verdict() {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdict_;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const Clock::time_point now = Clock::now();
      const Verdict verdict = stop_asked(stop_) ? kStopped : now >= deadline_ ? kTimedOut : kNone;
      if (verdict != kNone) {
        verdict_ = verdict;
        ::shutdown(socket_, SHUT_RDWR);
        wake_.wait(lock, [this] { return done_; });
        return;
      }
      // A stop flag set by a signal handler cannot notify: look every 10 ms.
      Clock::time_point next = deadline_;
      if (stop_ != nullptr) next = std::min(next, now + std::chrono::milliseconds(10));
      wake_.wait_until(lock, next);
    }
  }

  const int socket_;
  const Clock::time_point deadline_;
  const volatile std::sig_atomic_t* const stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  Verdict verdict_ = kNone;
  std::thread thread_;
};

// Writing to a server that has gone raises SIGPIPE, whose default action
// ends the process. The signal is blocked on this thread while the grab
// runs, and one raised meanwhile is taken off again.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_, nullptr, &now);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// A non-blocking connect that gives up at the deadline or when stopped.
// True when connected.
bool connect_by(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline,
                const volatile std::sig_atomic_t* stop) {
  while (::connect(fd, address, length) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // a local server's queue is full: try again
      if (Clock::now() >= deadline || stop_asked(stop)) return false;
      ::usleep(5000);
      continue;
    }
    if (errno != EINPROGRESS) return false;
    for (;;) {
      if (stop_asked(stop)) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
    }
  }
  return true;
}

// The X server's socket: the local one (abstract name first, then the file
// under /tmp/.X11-unix) for ":N" and "unix:N", TCP port 6000 + N otherwise.
// -1 when there is none to connect to.
int open_socket(const std::string& host, int number, Clock::time_point deadline, const volatile std::sig_atomic_t* stop,
                bool* local) {
  std::string protocol;
  std::string name = host;
  const size_t slash = host.find('/');
  if (slash != std::string::npos && slash != 0) {
    protocol = host.substr(0, slash);
    name = host.substr(slash + 1);
  }
  const bool unix_socket = (protocol.empty() || protocol == "unix") && (name.empty() || name == "unix");
  if (unix_socket || protocol == "unix" || name[0] == '/') {
    *local = true;
    std::vector<std::string> paths;
    const std::string file = "/tmp/.X11-unix/X" + std::to_string(number);
    if (name.size() > 1 && name[0] == '/') {
      paths.push_back(name + ":" + std::to_string(number));
    } else {
      paths.push_back(std::string(1, '\0') + file);
      paths.push_back(file);
    }
    for (const std::string& path : paths) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) continue;
      std::memcpy(address.sun_path, path.data(), path.size());
      const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                      (path[0] == '\0' ? 0 : 1));
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (fd.fd < 0) return -1;
      if (connect_by(fd.fd, reinterpret_cast<const sockaddr*>(&address), length, deadline, stop)) {
        const int connected = fd.fd;
        fd.fd = -1;
        return connected;
      }
      if (Clock::now() >= deadline || stop_asked(stop)) return -1;
    }
    return -1;
  }
  *local = false;
  addrinfo hints{};
  hints.ai_family = protocol == "inet6" ? AF_INET6 : protocol == "inet" ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return -1;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0) continue;
    if (connect_by(fd.fd, a->ai_addr, a->ai_addrlen, deadline, stop)) {
      const int connected = fd.fd;
      fd.fd = -1;
      return connected;
    }
    if (Clock::now() >= deadline || stop_asked(stop)) return -1;
  }
  return -1;
}

struct AuthDisposer {
  void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

// The address families of the X protocol (Xauth.h has only the local one).
constexpr unsigned short kFamilyInternet = 0;
constexpr unsigned short kFamilyInternet6 = 6;

// The MIT-MAGIC-COOKIE-1 entry of the user's authority file for this
// connection, as Xlib and XCB pick it: the local host's name for a local
// socket (or a loopback address), the peer's address otherwise.
std::unique_ptr<Xauth, AuthDisposer> find_cookie(int fd, int number) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  unsigned short family = FamilyLocal;
  std::string address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.ss_family != AF_UNIX) {
    if (peer.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
      if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
        family = kFamilyInternet;
        address.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
      }
    } else if (peer.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
      if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
        family = kFamilyInternet6;
        address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
      }
    }
  }
  if (family == FamilyLocal) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    address = host;
  }
  const std::string display = std::to_string(number);
  char cookie_name[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookie_name};
  int name_lengths[] = {static_cast<int>(sizeof cookie_name - 1)};
  return std::unique_ptr<Xauth, AuthDisposer>(
      XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()), address.data(),
                           static_cast<unsigned short>(display.size()), display.data(), 1, names, name_lengths));
}

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
  return Owned<Reply>(reply, &std::free);
}

// What a grab needs to know of the screen.
struct Screen {
  xcb_window_t root = 0;
  xcb_colormap_t colormap = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
  int scanline_pad = 0;
  const xcb_visualtype_t* visual = nullptr;
};

bool find_screen(xcb_connection_t* c, int number, Screen* s) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) return false;
  const xcb_screen_t* screen = screens.data;
  s->root = screen->root;
  s->colormap = screen->default_colormap;
  s->width = screen->width_in_pixels;
  s->height = screen->height_in_pixels;
  s->depth = screen->root_depth;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) {
      s->scanline_pad = f.data->scanline_pad;
      break;
    }
  }
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !s->visual;
       xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        s->visual = v.data;
        break;
      }
    }
  }
  return true;
}

int bits_per_pixel(xcb_connection_t* c, int depth) {
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem > 0;
       xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data->bits_per_pixel;
  }
  return 0;
}

uint32_t shift_of(uint32_t mask) {
  uint32_t shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The colours of the screen's pixel values, from its default colormap:
// every entry for an indexed visual, each field's entries for direct
// colour. False when the server does not answer.
bool read_colormap(xcb_connection_t* c, const Screen& s, XPixelFormat* f) {
  const xcb_visualtype_t& v = *s.visual;
  std::vector<uint32_t> pixels;
  uint32_t maxima[3] = {0, 0, 0};
  uint32_t shifts[3] = {0, 0, 0};
  const uint32_t masks[3] = {v.red_mask, v.green_mask, v.blue_mask};
  if (f->indexed) {
    const uint32_t entries = std::min<uint32_t>(v.colormap_entries, 1u << std::min(s.depth, 16));
    for (uint32_t i = 0; i < entries; ++i) pixels.push_back(i);
  } else {
    uint32_t largest = 0;
    for (int k = 0; k < 3; ++k) {
      shifts[k] = shift_of(masks[k]);
      maxima[k] = masks[k] >> shifts[k];
      largest = std::max(largest, maxima[k]);
    }
    if (largest > 0xffff) return false;
    for (uint32_t i = 0; i <= largest; ++i) {
      uint32_t pixel = 0;
      for (int k = 0; k < 3; ++k) pixel |= (std::min(i, maxima[k]) << shifts[k]) & masks[k];
      pixels.push_back(pixel);
    }
  }
  if (pixels.empty()) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply = own(xcb_query_colors_reply(
      c, xcb_query_colors(c, s.colormap, static_cast<uint32_t>(pixels.size()), pixels.data()), &error));
  std::free(error);
  if (!reply || static_cast<size_t>(xcb_query_colors_colors_length(reply.get())) != pixels.size()) return false;
  const xcb_rgb_t* colours = xcb_query_colors_colors(reply.get());
  if (f->indexed) {
    f->palette.resize(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      f->palette[i] = cv::Vec3b(static_cast<unsigned char>(colours[i].blue >> 8),
                                static_cast<unsigned char>(colours[i].green >> 8),
                                static_cast<unsigned char>(colours[i].red >> 8));
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      f->channel_tables[k].resize(static_cast<size_t>(maxima[k]) + 1);
      for (uint32_t i = 0; i <= maxima[k]; ++i) {
        const xcb_rgb_t& rgb = colours[i];
        const uint16_t value = k == 0 ? rgb.red : k == 1 ? rgb.green : rgb.blue;
        f->channel_tables[k][i] = static_cast<unsigned char>(value >> 8);
      }
    }
  }
  return true;
}

#ifdef VISION_HAVE_XCB_SHM
// Maps and unmaps the segment shared with the server.
struct Mapping {
  void* address = MAP_FAILED;
  size_t size = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
};

// A grab through memory shared with the server, in the form that passes a
// descriptor of that memory over the socket (MIT-SHM 1.2). The older form
// names a System V segment by its id, which the server looks up in its own
// IPC namespace: in another one it would attach, and write into, whatever
// segment has that id there, and the grab would read its own untouched
// memory. So that form is never used. The attach is also checked: the first
// and last rows start as a pattern, and the server must have written over
// it. Empty whenever shared memory is not to be had or not to be trusted;
// the caller then asks for the image over the socket.
cv::Mat grab_shared(xcb_connection_t* c, const Screen& s, const XPixelFormat& format) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (extension == nullptr || !extension->present) return cv::Mat();
  auto version = own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 2) || version->major_version < 1) {
    return cv::Mat();
  }
  const size_t size = format.bytes_per_line * static_cast<size_t>(format.height);
  Fd memory(::memfd_create("vision-screen", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (memory.fd < 0 || ::ftruncate(memory.fd, static_cast<off_t>(size)) != 0) return cv::Mat();
  // Sealed at this size: the server holds the descriptor too, and memory cut
  // short under the mapping would fault on reading.
  if (::fcntl(memory.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return cv::Mat();
  Mapping mapping;
  mapping.size = size;
  mapping.address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd, 0);
  if (mapping.address == MAP_FAILED) return cv::Mat();
  auto* bytes = static_cast<unsigned char*>(mapping.address);
  const size_t row = format.bytes_per_line;
  unsigned char* const canary_rows[2] = {bytes, bytes + size - row};
  const auto pattern = [](size_t i) { return static_cast<unsigned char>(0xa5 ^ (i * 0x3b) ^ (i >> 7)); };
  for (unsigned char* r : canary_rows) {
    for (size_t i = 0; i < row; ++i) r[i] = pattern(i);
  }

  const xcb_shm_seg_t segment = xcb_generate_id(c);
  const int passed = ::fcntl(memory.fd, F_DUPFD_CLOEXEC, 0);  // XCB closes the one it sends
  if (passed < 0) return cv::Mat();
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, passed, 0));
  if (error != nullptr) {
    std::free(error);
    return cv::Mat();
  }
  auto reply = own(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, s.root, 0, 0, static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
      &error));
  std::free(error);
  xcb_shm_detach(c, segment);
  xcb_flush(c);
  if (!reply || reply->size != size) return cv::Mat();
  bool written = false;
  for (const unsigned char* r : canary_rows) {
    for (size_t i = 0; i < row && !written; ++i) written = r[i] != pattern(i);
  }
  if (!written) return cv::Mat();
  return x_pixels_to_bgr(bytes, size, format, nullptr);
}
#endif

std::string timed_out(const std::string& name, double seconds) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", seconds);
  return "X display " + name + " did not answer within " + limit + " seconds";
}

std::string stopped(const std::string& name) { return "the grab of X display " + name + " was stopped"; }

// Why the grab failed, once the connection has: the watchdog's verdict, a
// broken connection, or the request refused.
std::string failure(xcb_connection_t* c, Watchdog& dog, const std::string& name, double seconds,
                    const std::string& refused) {
  switch (dog.verdict()) {
    case Watchdog::kTimedOut:
      return timed_out(name, seconds);
    case Watchdog::kStopped:
      return stopped(name);
    case Watchdog::kNone:
      break;
  }
  if (xcb_connection_has_error(c)) return "the connection to X display " + name + " was lost";
  return refused;
}

cv::Mat grab(const std::string& name, double seconds, const volatile std::sig_atomic_t* stop, std::string* why) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::string cannot_open = "cannot open X display " + name;
  char* host_text = nullptr;
  int number = 0;
  int screen_number = 0;
  if (!xcb_parse_display(name.c_str(), &host_text, &number, &screen_number)) {
    set_why(why, cannot_open);
    return cv::Mat();
  }
  const std::string host = host_text != nullptr ? host_text : "";
  std::free(host_text);

  PipeSignalGuard no_pipe_signal;
  bool local = false;
  Fd socket(open_socket(host, number, deadline, stop, &local));
  if (socket.fd < 0) {
    set_why(why, stop_asked(stop)                ? stopped(name)
                 : Clock::now() >= deadline ? timed_out(name, seconds)
                                            : cannot_open);
    return cv::Mat();
  }
  const int duplicate = ::fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    set_why(why, cannot_open);
    return cv::Mat();
  }
  Watchdog dog(socket.fd, deadline, stop);
  const auto cookie = find_cookie(socket.fd, number);
  xcb_auth_info_t auth{};
  if (cookie) {
    auth.namelen = cookie->name_length;
    auth.name = cookie->name;
    auth.datalen = cookie->data_length;
    auth.data = cookie->data;
  }
  // XCB owns the duplicate from here, and closes it on every path.
  Connection connection(xcb_connect_to_fd(duplicate, cookie ? &auth : nullptr));
  xcb_connection_t* const c = connection.get();
  Screen s;
  if (xcb_connection_has_error(c) || !find_screen(c, screen_number, &s)) {
    // Refused, or no such screen: as for a display with no server.
    set_why(why, dog.verdict() == Watchdog::kNone ? cannot_open : failure(c, dog, name, seconds, cannot_open));
    return cv::Mat();
  }
  if (s.width <= 0 || s.height <= 0 || s.visual == nullptr) {
    set_why(why, "cannot read the root window of X display " + name);
    return cv::Mat();
  }
  std::string too_large;
  if (!image_size_allowed(s.width, s.height, &too_large)) {
    set_why(why, "the root window of X display " + name + ": " + too_large);
    return cv::Mat();
  }

  XPixelFormat format;
  format.width = s.width;
  format.height = s.height;
  format.depth = s.depth;
  format.bits_per_pixel = bits_per_pixel(c, s.depth);
  format.bytes_per_line = x_bytes_per_line(s.width, format.bits_per_pixel, s.scanline_pad);
  const xcb_setup_t* setup = xcb_get_setup(c);
  format.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  format.bits_msb_first = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const uint8_t kind = s.visual->_class;
  format.indexed = kind != XCB_VISUAL_CLASS_TRUE_COLOR && kind != XCB_VISUAL_CLASS_DIRECT_COLOR;
  format.masks[0] = s.visual->red_mask;
  format.masks[1] = s.visual->green_mask;
  format.masks[2] = s.visual->blue_mask;
  if (format.bytes_per_line == 0) {
    set_why(why, "X display " + name + " gives no pixel format for its depth " + std::to_string(s.depth));
    return cv::Mat();
  }
  if (kind != XCB_VISUAL_CLASS_TRUE_COLOR && !read_colormap(c, s, &format)) {
    set_why(why, failure(c, dog, name, seconds, "cannot read the colormap of X display " + name));
    return cv::Mat();
  }

#ifdef VISION_HAVE_XCB_SHM
  if (local) {
    cv::Mat shared = grab_shared(c, s, format);
    if (!shared.empty()) return shared;
    if (xcb_connection_has_error(c)) {
      set_why(why, failure(c, dog, name, seconds, cannot_open));
      return cv::Mat();
    }
  }
#endif
  xcb_generic_error_t* error = nullptr;
  auto image = own(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, 0, 0, static_cast<uint16_t>(s.width),
                    static_cast<uint16_t>(s.height), ~0u),
      &error));
  std::free(error);
  if (!image) {
    set_why(why, failure(c, dog, name, seconds, "the X server refused the image of the root window of " + name));
    return cv::Mat();
  }
  const int length = xcb_get_image_data_length(image.get());
  return x_pixels_to_bgr(xcb_get_image_data(image.get()), length > 0 ? static_cast<size_t>(length) : 0, format, why);
}

}  // namespace

cv::Mat capture_screen_within(const char* display_name, double seconds, const volatile std::sig_atomic_t* stop,
                              std::string* why) {
  if (why) why->clear();
  const char* name = (display_name != nullptr && *display_name != '\0') ? display_name : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    set_why(why, "no X display given and DISPLAY is not set");
    return cv::Mat();
  }
  if (!(seconds > 0.0)) seconds = 0.0;  // NaN too: no time at all
  seconds = std::min(seconds, 1e6);
  try {
    return grab(name, seconds, stop, why);
  } catch (const std::exception& e) {  // no memory for the image, or no thread for the watchdog
    set_why(why, std::string("screen capture failed: ") + e.what());
  }
  return cv::Mat();
}

#else

cv::Mat capture_screen_within(const char*, double, const volatile std::sig_atomic_t*, std::string* why) {
  if (why) *why = "this library was built without X11: no screen capture";
  return cv::Mat();
}

#endif

}  // namespace vision
