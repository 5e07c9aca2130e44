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

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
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

#ifdef VISION_HAVE_XSHM
// A grab through a shared memory segment; empty when the server cannot
// attach it (a remote server, or the extension refused).
cv::Mat grab_shared(Display* display, Window root, const XWindowAttributes& attributes) {
  if (!XShmQueryExtension(display)) return cv::Mat();
  XShmSegmentInfo info{};
  std::unique_ptr<XImage, ImageDestroyer> image(XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap,
                                                                nullptr, &info, attributes.width, attributes.height));
  if (!image) return cv::Mat();
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return cv::Mat();
  void* memory = shmat(info.shmid, nullptr, 0);
  // Marked for removal at once: it goes away with its last attachment,
  // whatever happens below.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return cv::Mat();
  info.shmaddr = image->data = static_cast<char*>(memory);
  info.readOnly = False;

  cv::Mat bgr;
  ErrorTrap trap;
  const bool attached = XShmAttach(display, &info) && !trap.failed(display);
  if (attached) {
    if (XShmGetImage(display, root, image.get(), 0, 0, AllPlanes) && !trap.failed(display)) bgr = to_bgr(image.get());
    XShmDetach(display, &info);
    XSync(display, False);
  }
  image->data = nullptr;  // the segment is not XDestroyImage's to free
  shmdt(memory);
  return bgr;
}
#endif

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
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    if (!display) {
      set_why(why, std::string("cannot open X display ") + name);
      return cv::Mat();
    }
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), root, &attributes) || attributes.width <= 0 || attributes.height <= 0) {
      set_why(why, std::string("cannot read the root window of X display ") + name);
      return cv::Mat();
    }
    std::string too_large;
    if (!image_size_allowed(attributes.width, attributes.height, &too_large)) {
      set_why(why, std::string("the root window of X display ") + name + ": " + too_large);
      return cv::Mat();
    }
#ifdef VISION_HAVE_XSHM
    cv::Mat shared = grab_shared(display.get(), root, attributes);
    if (!shared.empty()) return shared;
#endif
    ErrorTrap trap;
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display.get(), root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
    if (!image || trap.failed(display.get())) {
      set_why(why, std::string("the X server refused the image of the root window of ") + name);
      return cv::Mat();
    }
    return to_bgr(image.get());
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
