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
#include <optional>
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

  ~Watchdog() { finish(); }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watch; the verdict, final from here: a connection that met
  // none is whole and may serve the next grab.
  Verdict finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return verdict_;
  }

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

// A connection kept from one grab to the next, with what it learnt of the
// screen and the memory it shares with the server. One grab uses it at a
// time: it is taken out of the pool (below) for the grab and put back after.
struct Link {
  std::string name;          // the display name it was opened for
  pid_t owner = ::getpid();  // a child after fork shares the socket: never its to use
  Fd socket;                 // the watchdog's descriptor; XCB owns a duplicate
  Connection connection;
  bool local = false;
  Screen screen;  // the size follows the root window's ConfigureNotify events
  XPixelFormat format;  // of the screen; a grab sets its own size and row length
  bool shared = false;  // MIT-SHM 1.2 offered, and the server has not failed the check
#ifdef VISION_HAVE_XCB_SHM
  // The segment: a sealed memfd mapped here and attached by the server,
  // kept attached (and grown) for the next grab.
  int memory = -1;
  void* address = MAP_FAILED;
  size_t size = 0;
  xcb_shm_seg_t segment = 0;
  bool attached = false;

  // Unmaps and closes the segment; `tell` detaches it on the server too
  // (no need when the connection goes: the server frees it then).
  void drop_segment(bool tell) {
    if (attached && tell && connection) xcb_shm_detach(connection.get(), segment);
    attached = false;
    if (address != MAP_FAILED) ::munmap(address, size);
    address = MAP_FAILED;
    size = 0;
    if (memory >= 0) ::close(memory);
    memory = -1;
  }
#endif

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
#ifdef VISION_HAVE_XCB_SHM
    drop_segment(false);
#endif
    if (connection && owner != ::getpid()) {
      // Inherited through fork: the socket is the parent's too, and XCB's
      // disconnect shuts it down. XCB gets /dev/null in its place.
      const int xcb_fd = xcb_get_file_descriptor(connection.get());
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (xcb_fd >= 0 && null >= 0 && ::dup3(null, xcb_fd, O_CLOEXEC) >= 0) {
        ::close(null);
      } else {
        if (null >= 0) ::close(null);
        (void)connection.release();  // a little memory lost rather than the parent's connection
      }
    }
  }
};

// The kept connections, idle between grabs: at most a few per display
// (grabs on several threads at once each have their own) and a few in all.
// Never destroyed, so that a grab ending on another thread while the
// process exits still finds it; the connections themselves are closed at
// exit (Closer, below).
class Pool {
 public:
  static constexpr size_t kPerDisplay = 2;
  static constexpr size_t kInAll = 8;

  static Pool& get() {
    static Pool* const pool = [] {
      Pool* made = new Pool;
      // A fork while another thread holds the lock would leave it held in
      // the child for ever.
      forked_from = made;
      pthread_atfork([] { forked_from->mutex_.lock(); }, [] { forked_from->mutex_.unlock(); },
                     [] { forked_from->mutex_.unlock(); });
      return made;
    }();
    return *pool;
  }

  std::unique_ptr<Link> take(const std::string& name) {
    std::vector<std::unique_ptr<Link>> inherited;  // closed after the lock is let go
    std::unique_ptr<Link> found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const pid_t self = ::getpid();
      for (auto i = idle_.begin(); i != idle_.end();) {
        if ((*i)->owner != self) {
          inherited.push_back(std::move(*i));
          i = idle_.erase(i);
        } else {
          ++i;
        }
      }
      // The one used last: the most likely to be whole.
      for (auto i = idle_.rbegin(); i != idle_.rend(); ++i) {
        if ((*i)->name == name) {
          found = std::move(*i);
          idle_.erase(std::next(i).base());
          break;
        }
      }
    }
    return found;
  }

  void give(std::unique_ptr<Link> link) {
    std::vector<std::unique_ptr<Link>> surplus;  // closed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;  // the link is closed on leaving
    const std::string name = link->name;
    idle_.push_back(std::move(link));
    const auto evict_oldest = [&](bool same_name) {
      for (auto i = idle_.begin(); i != idle_.end(); ++i) {
        if (!same_name || (*i)->name == name) {
          surplus.push_back(std::move(*i));
          idle_.erase(i);
          return;
        }
      }
    };
    const auto count = [&] {
      size_t n = 0;
      for (const auto& l : idle_) n += l->name == name;
      return n;
    };
    while (count() > kPerDisplay) evict_oldest(true);
    while (idle_.size() > kInAll) evict_oldest(false);
  }

  void close() {
    std::vector<std::unique_ptr<Link>> all;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    all.swap(idle_);
  }

 private:
  Pool() = default;

  static inline Pool* forked_from = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> idle_;  // oldest first
  bool closed_ = false;
};

// Closes the idle connections when the process exits (or the library is
// unloaded).
struct Closer {
  ~Closer() { Pool::get().close(); }
} closer;

// Reads what the server sent since the last grab (the root window's new
// size, errors of requests nobody waits for), without waiting. False when
// the connection is broken: the server went away meanwhile.
bool still_whole(Link& link) {
  xcb_connection_t* const c = link.connection.get();
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (n->window == link.screen.root) {
        link.screen.width = n->width;
        link.screen.height = n->height;
      }
    }
    std::free(event);
  }
  return xcb_connection_has_error(c) == 0;
}

#ifdef VISION_HAVE_XCB_SHM
// Segments larger than this are not kept between grabs.
constexpr size_t kKeptSegmentBytes = size_t{64} << 20;

// A segment of at least `size` bytes attached by the server: the one kept,
// or a new one in its place. False when the server refuses it.
bool segment_for(Link& link, size_t size) {
  if (link.attached && link.size >= size) return true;
  xcb_connection_t* const c = link.connection.get();
  link.drop_segment(true);
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  const size_t bytes = (size + unit - 1) / unit * unit;
  link.memory = ::memfd_create("vision-screen", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (link.memory < 0 || ::ftruncate(link.memory, static_cast<off_t>(bytes)) != 0) return false;
  // Sealed at this size: the server holds the descriptor too, and memory cut
  // short under the mapping would fault on reading.
  if (::fcntl(link.memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return false;
  link.address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, link.memory, 0);
  if (link.address == MAP_FAILED) return false;
  link.size = bytes;
  const int passed = ::fcntl(link.memory, F_DUPFD_CLOEXEC, 0);  // XCB closes the one it sends
  if (passed < 0) return false;
  link.segment = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, link.segment, passed, 0));
  if (error != nullptr) {
    std::free(error);
    return false;
  }
  link.attached = true;
  return true;
}

// A grab through memory shared with the server, in the form that passes a
// descriptor of that memory over the socket (MIT-SHM 1.2). The older form
// names a System V segment by its id, which the server looks up in its own
// IPC namespace: in another one it would attach, and write into, whatever
// segment has that id there, and the grab would read its own untouched
// memory. So that form is never used. Each grab is also checked: the first
// and last rows start as a pattern, and the server must have written over
// it. Empty whenever shared memory is not to be had or not to be trusted
// (the link then stops trying it); the caller then asks for the image over
// the socket.
cv::Mat grab_shared(Link& link, const cv::Rect& area, const XPixelFormat& format) {
  xcb_connection_t* const c = link.connection.get();
  const size_t row = format.bytes_per_line;
  const size_t size = row * static_cast<size_t>(area.height);
  if (!segment_for(link, size)) {
    link.drop_segment(false);
    link.shared = false;
    return cv::Mat();
  }
  auto* bytes = static_cast<unsigned char*>(link.address);
  unsigned char* const canary_rows[2] = {bytes, bytes + size - row};
  const auto pattern = [](size_t i) { return static_cast<unsigned char>(0xa5 ^ (i * 0x3b) ^ (i >> 7)); };
  for (unsigned char* r : canary_rows) {
    for (size_t i = 0; i < row; ++i) r[i] = pattern(i);
  }
  xcb_generic_error_t* error = nullptr;
  auto reply = own(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, link.screen.root, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                        static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, link.segment, 0),
      &error));
  std::free(error);
  if (!reply || reply->size != size) return cv::Mat();
  bool written = false;
  for (const unsigned char* r : canary_rows) {
    for (size_t i = 0; i < row && !written; ++i) written = r[i] != pattern(i);
  }
  if (!written) {
    link.drop_segment(true);
    link.shared = false;
    return cv::Mat();
  }
  cv::Mat image = x_pixels_to_bgr(bytes, size, format, nullptr);
  if (link.size > kKeptSegmentBytes) link.drop_segment(true);
  return image;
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

// Connects a new link's socket to the server and learns the screen. False
// with the reason in `why`.
bool set_up(Link& link, int number, int screen_number, Watchdog& dog, double seconds, std::string* why) {
  const std::string& name = link.name;
  const std::string cannot_open = "cannot open X display " + name;
  const int duplicate = ::fcntl(link.socket.fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    set_why(why, cannot_open);
    return false;
  }
  const auto cookie = find_cookie(link.socket.fd, number);
  xcb_auth_info_t auth{};
  if (cookie) {
    auth.namelen = cookie->name_length;
    auth.name = cookie->name;
    auth.datalen = cookie->data_length;
    auth.data = cookie->data;
  }
  // XCB owns the duplicate from here, and closes it on every path.
  link.connection.reset(xcb_connect_to_fd(duplicate, cookie ? &auth : nullptr));
  xcb_connection_t* const c = link.connection.get();
  Screen& s = link.screen;
  if (xcb_connection_has_error(c) || !find_screen(c, screen_number, &s)) {
    // Refused, or no such screen: as for a display with no server.
    set_why(why, dog.verdict() == Watchdog::kNone ? cannot_open : failure(c, dog, name, seconds, cannot_open));
    return false;
  }
  if (s.width <= 0 || s.height <= 0 || s.visual == nullptr) {
    set_why(why, "cannot read the root window of X display " + name);
    return false;
  }
  XPixelFormat& format = link.format;
  format.depth = s.depth;
  format.bits_per_pixel = bits_per_pixel(c, s.depth);
  const xcb_setup_t* setup = xcb_get_setup(c);
  format.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  format.bits_msb_first = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_MSB_FIRST;
  const uint8_t kind = s.visual->_class;
  format.indexed = kind != XCB_VISUAL_CLASS_TRUE_COLOR && kind != XCB_VISUAL_CLASS_DIRECT_COLOR;
  format.masks[0] = s.visual->red_mask;
  format.masks[1] = s.visual->green_mask;
  format.masks[2] = s.visual->blue_mask;
  if (x_bytes_per_line(1, format.bits_per_pixel, s.scanline_pad) == 0) {
    set_why(why, "X display " + name + " gives no pixel format for its depth " + std::to_string(s.depth));
    return false;
  }
#ifdef VISION_HAVE_XCB_SHM
  if (link.local) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (extension != nullptr && extension->present) {
      auto version = own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      link.shared = version && (version->major_version > 1 ||
                                (version->major_version == 1 && version->minor_version >= 2));
    }
  }
#endif
  // The root window's size may change (RandR) while the link is kept.
  const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, s.root, XCB_CW_EVENT_MASK, &events);
  if (xcb_connection_has_error(c)) {
    set_why(why, failure(c, dog, name, seconds, cannot_open));
    return false;
  }
  return true;
}

// The rectangle `area` of the root window (null: all of it), cut to the
// screen; where it lies goes to `placed`, the screen's size to `screen`.
cv::Mat grab_area(Link& link, Watchdog& dog, const cv::Rect* wanted, double seconds, cv::Rect* placed,
                  cv::Size* screen, std::string* why) {
  const std::string& name = link.name;
  xcb_connection_t* const c = link.connection.get();
  const Screen& s = link.screen;
  if (screen) *screen = cv::Size(s.width, s.height);
  std::string too_large;
  if (!image_size_allowed(s.width, s.height, &too_large)) {
    set_why(why, "the root window of X display " + name + ": " + too_large);
    return cv::Mat();
  }
  cv::Rect area(0, 0, s.width, s.height);
  if (wanted != nullptr) {
    // In 64 bits: x + width may pass the largest int.
    const long long left = std::max<long long>(wanted->x, 0), top = std::max<long long>(wanted->y, 0);
    const long long right = std::min<long long>(static_cast<long long>(wanted->x) + wanted->width, s.width);
    const long long bottom = std::min<long long>(static_cast<long long>(wanted->y) + wanted->height, s.height);
    if (left >= right || top >= bottom) {
      set_why(why, "the region (" + std::to_string(wanted->x) + ", " + std::to_string(wanted->y) + ", " +
                       std::to_string(wanted->width) + ", " + std::to_string(wanted->height) + ") lies outside the " +
                       std::to_string(s.width) + "x" + std::to_string(s.height) + " screen of X display " + name);
      return cv::Mat();
    }
    area = cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top));
  }
  XPixelFormat format = link.format;  // with the palette of this grab, if any
  format.width = area.width;
  format.height = area.height;
  format.bytes_per_line = x_bytes_per_line(area.width, format.bits_per_pixel, s.scanline_pad);
  // A colormap may change between grabs: it is read each time.
  if (s.visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && !read_colormap(c, s, &format)) {
    set_why(why, failure(c, dog, name, seconds, "cannot read the colormap of X display " + name));
    return cv::Mat();
  }
#ifdef VISION_HAVE_XCB_SHM
  if (link.shared) {
    cv::Mat image = grab_shared(link, area, format);
    if (!image.empty()) {
      if (placed) *placed = area;
      return image;
    }
    if (xcb_connection_has_error(c)) {
      set_why(why, failure(c, dog, name, seconds, "cannot open X display " + name));
      return cv::Mat();
    }
  }
#endif
  xcb_generic_error_t* error = nullptr;
  auto image = own(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                    static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), ~0u),
      &error));
  std::free(error);
  if (!image) {
    set_why(why, failure(c, dog, name, seconds, "the X server refused the image of the root window of " + name));
    return cv::Mat();
  }
  const int length = xcb_get_image_data_length(image.get());
  cv::Mat pixels =
      x_pixels_to_bgr(xcb_get_image_data(image.get()), length > 0 ? static_cast<size_t>(length) : 0, format, why);
  if (placed && !pixels.empty()) *placed = area;
  return pixels;
}

cv::Mat grab(const std::string& name, const cv::Rect* wanted, double seconds, const volatile std::sig_atomic_t* stop,
             cv::Rect* placed, cv::Size* screen, std::string* why) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  if (stop_asked(stop)) {  // the kept connection stays as it is
    set_why(why, stopped(name));
    return cv::Mat();
  }
  PipeSignalGuard no_pipe_signal;
  std::optional<Watchdog> dog;
  std::unique_ptr<Link> link = Pool::get().take(name);
  if (link) {
    dog.emplace(link->socket.fd, deadline, stop);
    if (!still_whole(*link)) {  // the server went away since: a new connection, maybe to a new server
      dog.reset();
      link.reset();
    }
  }
  if (!link) {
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
    link = std::make_unique<Link>();
    link->name = name;
    link->socket.fd = open_socket(host, number, deadline, stop, &link->local);
    if (link->socket.fd < 0) {
      set_why(why, stop_asked(stop)                ? stopped(name)
                   : Clock::now() >= deadline ? timed_out(name, seconds)
                                              : cannot_open);
      return cv::Mat();
    }
    dog.emplace(link->socket.fd, deadline, stop);
    if (!set_up(*link, number, screen_number, *dog, seconds, why)) return cv::Mat();
  }
  cv::Mat image = grab_area(*link, *dog, wanted, seconds, placed, screen, why);
  // A connection the watchdog shut down, or one that broke, is closed here.
  if (dog->finish() == Watchdog::kNone && xcb_connection_has_error(link->connection.get()) == 0) {
    Pool::get().give(std::move(link));
  }
  return image;
}

// The name to grab: the one given, else $DISPLAY; null (and the reason)
// when there is none.
const char* display_to_grab(const char* display_name, std::string* why) {
  const char* name = (display_name != nullptr && *display_name != '\0') ? display_name : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    set_why(why, "no X display given and DISPLAY is not set");
    return nullptr;
  }
  return name;
}

double bounded(double seconds) {
  if (!(seconds > 0.0)) return 0.0;  // NaN too: no time at all
  return std::min(seconds, 1e6);
}

}  // namespace

cv::Mat capture_screen_within(const char* display_name, double seconds, const volatile std::sig_atomic_t* stop,
                              std::string* why) {
  if (why) why->clear();
  const char* name = display_to_grab(display_name, why);
  if (name == nullptr) return cv::Mat();
  try {
    return grab(name, nullptr, bounded(seconds), stop, nullptr, nullptr, why);
  } catch (const std::exception& e) {  // no memory for the image, or no thread for the watchdog
    set_why(why, std::string("screen capture failed: ") + e.what());
  }
  return cv::Mat();
}

cv::Mat capture_screen_region(const char* display_name, const cv::Rect& region, double seconds,
                              const volatile std::sig_atomic_t* stop, cv::Rect* placed, cv::Size* screen,
                              std::string* why) {
  if (why) why->clear();
  if (placed) *placed = cv::Rect();
  if (screen) *screen = cv::Size();
  if (region.width < 1 || region.height < 1) {
    set_why(why, "the region (" + std::to_string(region.x) + ", " + std::to_string(region.y) + ", " +
                     std::to_string(region.width) + ", " + std::to_string(region.height) + ") is empty");
    return cv::Mat();
  }
  const char* name = display_to_grab(display_name, why);
  if (name == nullptr) return cv::Mat();
  try {
    return grab(name, &region, bounded(seconds), stop, placed, screen, why);
  } catch (const std::exception& e) {
    set_why(why, std::string("screen capture failed: ") + e.what());
  }
  return cv::Mat();
}

#else

cv::Mat capture_screen_within(const char*, double, const volatile std::sig_atomic_t*, std::string* why) {
  if (why) *why = "this library was built without X11: no screen capture";
  return cv::Mat();
}

cv::Mat capture_screen_region(const char*, const cv::Rect&, double, const volatile std::sig_atomic_t*,
                              cv::Rect* placed, cv::Size* screen, std::string* why) {
  if (placed) *placed = cv::Rect();
  if (screen) *screen = cv::Size();
  if (why) *why = "this library was built without X11: no screen capture";
  return cv::Mat();
}

#endif

}  // namespace vision
