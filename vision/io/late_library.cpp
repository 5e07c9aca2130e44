// SPDX-License-Identifier: Apache-2.0
#include "io/late_library.h"

#include <dlfcn.h>

#include <mutex>

namespace vision::detail {

namespace {

// One module: opened and bound at most once, the outcome kept.
template <class Calls>
struct Module {
  std::once_flag once;
  Calls calls{};
  // Stays false when only some of the calls were bound, so this flag, not a non-null slot, tells
  // whether the calls may be used.
  bool ok = false;
  std::string error;
};

// Binds `slot` to the symbol `name` (the C++ name as the module exports it).
template <class F>
bool bind(void* handle, const char* soname, const char* name, F& slot, std::string& error) {
  // The compiler cannot check this cast: only the mangled name ties the symbol to the slot's type.
  // _ZN2cv7waitKeyEi, for one, is cv::waitKey taking one int, so a name and its pointer type in
  // the header must change together; the return type is not part of the name.
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (slot != nullptr) return true;
  error = std::string(soname) + " lacks " + name;
  return false;
}

void* open_module(const char* soname, std::string& error) {
  // RTLD_LOCAL: nothing of the module (or of what it pulls in) becomes
  // visible to symbol lookups of other libraries. Never closed: a toolkit
  // with its threads and callbacks does not survive being unloaded.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears the pending message as it returns it, so it is called once and the result
    // tested for null before it is joined to a string.
    const char* e = dlerror();
    error = std::string("cannot open ") + soname + ": " + (e != nullptr ? e : "unknown error");
  }
  return handle;
}

}  // namespace

const char* image_codecs_soname() { return VISION_IMGCODECS_SONAME; }
const char* window_toolkit_soname() { return VISION_HIGHGUI_SONAME; }
const char* face_detection_soname() { return VISION_OBJDETECT_SONAME; }

// A failed first call is final: call_once does not run the lambda again after it returns, so later
// calls report the same stored error.
const ImageCodecs* image_codecs(std::string* why) {
  static Module<ImageCodecs> m;
  std::call_once(m.once, [] {
    const char* soname = image_codecs_soname();
    void* h = open_module(soname, m.error);
    // The chain stops at the first failure, so the error names the first call that is lacking and
    // is not overwritten by later ones.
    m.ok = h != nullptr && bind(h, soname, "_ZN2cv8imdecodeERKNS_11_InputArrayEi", m.calls.imdecode, m.error) &&
           bind(h, soname,
                "_ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
                "InputArrayERKSt6vectorIiSaIiEE",
                m.calls.imwrite, m.error) &&
           bind(h, soname, "_ZN2cv15haveImageWriterERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                m.calls.have_image_writer, m.error);
  });
  // Read without a lock: call_once returns only after the binding is complete, and nothing writes
  // to m afterwards.
  if (!m.ok && why != nullptr) *why = "the general image codecs are not available (" + m.error + ")";
  // Points into the static above, so callers share one table and must not free it.
  return m.ok ? &m.calls : nullptr;
}

const WindowToolkit* window_toolkit(std::string* why) {
  static Module<WindowToolkit> m;
  std::call_once(m.once, [] {
    const char* soname = window_toolkit_soname();
    void* h = open_module(soname, m.error);
    m.ok = h != nullptr &&
           bind(h, soname, "_ZN2cv11namedWindowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi",
                m.calls.named_window, m.error) &&
           bind(h, soname,
                "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE",
                m.calls.imshow, m.error) &&
           bind(h, soname, "_ZN2cv7waitKeyEi", m.calls.wait_key, m.error);
  });
  if (!m.ok && why != nullptr) *why = "the window toolkit is not available (" + m.error + ")";
  return m.ok ? &m.calls : nullptr;
}

}  // namespace vision::detail

namespace vision::detail {

const FaceDetection* face_detection(std::string* why) {
  static Module<FaceDetection> m;
  std::call_once(m.once, [] {
    const char* soname = face_detection_soname();
    void* h = open_module(soname, m.error);
    // C1 and D1 are the constructor and destructor of a complete object. They neither allocate nor
    // free, so the caller supplies storage of the class's size and alignment and pairs the two
    // calls.
    m.ok = h != nullptr && bind(h, soname, "_ZN2cv17CascadeClassifierC1Ev", m.calls.construct, m.error) &&
           bind(h, soname, "_ZN2cv17CascadeClassifierD1Ev", m.calls.destroy, m.error) &&
           bind(h, soname,
                "_ZN2cv17CascadeClassifier4loadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                m.calls.load, m.error) &&
           bind(h, soname, "_ZNK2cv17CascadeClassifier5emptyEv", m.calls.empty, m.error) &&
           bind(h, soname,
                "_ZN2cv17CascadeClassifier16detectMultiScaleERKNS_11_InputArrayERSt6vectorINS_5Rect_"
                "IiEESaIS6_EEdiiNS_5Size_IiEESB_",
                m.calls.detect, m.error);
  });
  if (!m.ok && why != nullptr) *why = "the object detection module is not available (" + m.error + ")";
  return m.ok ? &m.calls : nullptr;
}

}  // namespace vision::detail
