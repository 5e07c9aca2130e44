#include "vision/screen_capture.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "vision/image_io.h"
#include "io/pixel_budget.h"

#ifdef VISION_HAVE_X11
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef VISION_HAVE_XSHM
#include <X11/extensions/XShm.h>
#endif
#endif

namespace vision {

using namespace detail;  // the library's own helpers

#ifdef VISION_HAVE_X11
namespace {

void set_why(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// Xlib's default error handler ends the process; while a grab runs, errors
// are counted instead. The handler is process-wide, so grabs take turns.
std::mutex grab_mutex;
int x_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

class ErrorTrap {
 public:
  ErrorTrap() : previous(XSetErrorHandler(count_error)) { x_errors = 0; }
  ~ErrorTrap() { XSetErrorHandler(previous); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed(Display* display) {
    XSync(display, False);
    return x_errors != 0;
  }

 private:
  int (*previous)(Display*, XErrorEvent*);
};

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The X image in BGR. The usual 32-bit true-colour layout (blue in the low
// byte of a little-endian pixel) is one conversion; anything else goes
// pixel by pixel through the masks.
cv::Mat to_bgr(XImage* image) {
  cv::Mat bgr;
  const bool little_endian = image->byte_order == LSBFirst;
  if (image->bits_per_pixel == 32 && little_endian && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff) {
    const cv::Mat bgrx(image->height, image->width, CV_8UC4, image->data, static_cast<size_t>(image->bytes_per_line));
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
  }
  bgr.create(image->height, image->width, CV_8UC3);
  const unsigned long masks[3] = {image->blue_mask, image->green_mask, image->red_mask};
  int shifts[3];
  unsigned long maxima[3];
  for (int c = 0; c < 3; ++c) {
    shifts[c] = shift_of(masks[c]);
    maxima[c] = masks[c] >> shifts[c];
  }
  for (int y = 0; y < image->height; ++y) {
    cv::Vec3b* row = bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      for (int c = 0; c < 3; ++c) {
        const unsigned long v = (pixel & masks[c]) >> shifts[c];
        row[x][c] = maxima[c] == 0 ? 0 : static_cast<unsigned char>(v * 255 / maxima[c]);
      }
    }
  }
  return bgr;
}

// Xlib ends the process when a connection breaks (the server gone): while
// a grab runs, the process-wide handler only lets the call fail, and the
// connection's own exit handler marks it lost instead of exiting.
int ignore_io_error(Display*) { return 0; }

class IOErrorTrap {
 public:
  IOErrorTrap() : previous(XSetIOErrorHandler(ignore_io_error)) {}
  ~IOErrorTrap() { XSetIOErrorHandler(previous); }
  IOErrorTrap(const IOErrorTrap&) = delete;
  IOErrorTrap& operator=(const IOErrorTrap&) = delete;

 private:
  int (*previous)(Display*);
};

// One connection and one shared-memory image, kept from one grab to the
// next: a fresh segment costs the server and this process a page fault on
// every page, some 15 ms for a 1920x1080 screen, where the copy into a
// segment already mapped takes 2. Used under grab_mutex only. A connection
// found broken is closed and opened afresh; the process's exit closes the
// last one (the segment is marked for removal from the start).
class Grabber {
 public:
  // The root window of display `name` in BGR; empty, with the reason, when
  // it cannot be had. lost() tells afterwards whether the connection broke.
  cv::Mat grab(const std::string& name, std::string* why) {
    if (display_ && (lost_ || name != name_)) close();
    if (!display_) {
      display_ = XOpenDisplay(name.c_str());
      if (!display_) {
        set_why(why, "cannot open X display " + name);
        return cv::Mat();
      }
      name_ = name;
      XSetIOErrorExitHandler(display_, mark_lost, this);
    }
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root, &attributes) || lost_ || attributes.width <= 0 ||
        attributes.height <= 0) {
      set_why(why, "cannot read the root window of X display " + name);
      return cv::Mat();
    }
    std::string too_large;
    if (!image_size_allowed(attributes.width, attributes.height, &too_large)) {
      set_why(why, "the root window of X display " + name + ": " + too_large);
      return cv::Mat();
    }
#ifdef VISION_HAVE_XSHM
    cv::Mat shared = grab_shared(root, attributes);
    if (!shared.empty() || lost_) return shared;
#endif
    ErrorTrap trap;
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
    if (!image || trap.failed(display_) || lost_) {
      set_why(why, "the X server refused the image of the root window of " + name);
      return cv::Mat();
    }
    return to_bgr(image.get());
  }

  bool lost() const { return lost_; }

  void close() {
#ifdef VISION_HAVE_XSHM
    release_segment();
    shm_refused_ = false;
#endif
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    lost_ = false;
  }

 private:
  static void mark_lost(Display*, void* self) { static_cast<Grabber*>(self)->lost_ = true; }

#ifdef VISION_HAVE_XSHM
  // A grab into the kept segment, made anew for a screen of another size;
  // empty when the server cannot attach one (a remote server, or the
  // extension refused), which is not asked again on this connection.
  cv::Mat grab_shared(Window root, const XWindowAttributes& attributes) {
    if (shm_refused_) return cv::Mat();
    if (image_ && (image_->width != attributes.width || image_->height != attributes.height ||
                   image_->depth != attributes.depth || visual_ != attributes.visual)) {
      release_segment();
    }
    if (!image_ && !make_segment(attributes)) {
      shm_refused_ = !lost_;
      return cv::Mat();
    }
    ErrorTrap trap;
    if (!XShmGetImage(display_, root, image_, 0, 0, AllPlanes) || trap.failed(display_) || lost_) {
      return cv::Mat();
    }
    return to_bgr(image_);
  }

  bool make_segment(const XWindowAttributes& attributes) {
    if (!XShmQueryExtension(display_)) return false;
    image_ = XShmCreateImage(display_, attributes.visual, attributes.depth, ZPixmap, nullptr, &info_,
                             attributes.width, attributes.height);
    if (!image_) return false;
    visual_ = attributes.visual;
    const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * image_->height;
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory = info_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(info_.shmid, nullptr, 0);
    // Marked for removal at once: it goes away with its last attachment,
    // whatever happens later (the process's end included).
    if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) {
      release_segment();
      return false;
    }
    info_.shmaddr = image_->data = static_cast<char*>(memory);
    info_.readOnly = False;
    ErrorTrap trap;
    attached_ = XShmAttach(display_, &info_) && !trap.failed(display_) && !lost_;
    if (!attached_) release_segment();
    return attached_;
  }

  void release_segment() {
    if (!image_) return;
    if (attached_ && !lost_) {
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    attached_ = false;
    if (info_.shmaddr) shmdt(info_.shmaddr);
    image_->data = nullptr;  // the segment is not XDestroyImage's to free
    XDestroyImage(image_);
    image_ = nullptr;
    info_ = XShmSegmentInfo{};
  }

  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  Visual* visual_ = nullptr;
  bool attached_ = false;
  bool shm_refused_ = false;
#endif
  std::string name_;
  Display* display_ = nullptr;
  bool lost_ = false;
};

Grabber& grabber() {
  static Grabber* g = new Grabber;  // never destroyed: static destruction may race other threads' grabs
  return *g;
}

}  // namespace

cv::Mat capture_screen(const char* display_name, std::string* why) {
  if (why) why->clear();
  const char* name = (display_name != nullptr && *display_name != '\0') ? display_name : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    set_why(why, "no X display given and DISPLAY is not set");
    return cv::Mat();
  }
  try {
    std::lock_guard<std::mutex> lock(grab_mutex);
    IOErrorTrap io_trap;
    Grabber& g = grabber();
    // A kept connection that broke since the last grab (the server ended or
    // restarted) is found out by the first request: once more, afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
      cv::Mat shot = g.grab(name, why);
      if (!g.lost()) return shot;
      g.close();
    }
    set_why(why, std::string("the connection to X display ") + name + " was lost");
  } catch (const std::exception& e) {  // no memory for the image
    set_why(why, std::string("screen capture failed: ") + e.what());
  }
  return cv::Mat();
}

#else

cv::Mat capture_screen(const char*, std::string* why) {
  if (why) *why = "this library was built without X11: no screen capture";
  return cv::Mat();
}

#endif

}  // namespace vision
