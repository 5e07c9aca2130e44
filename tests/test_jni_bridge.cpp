// The natives driven through a scripted JNI environment: every call they make
// is checked (no use of a failed result, no call with an exception pending,
// every string given back, local references deleted as they go), and any one
// of their fallible calls can be made to fail. The real-JVM behaviour is
// covered by the Java programs of tests/java/jni.
#include <jni.h>

#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "jni/screen_match_proxy.h"
#include "support/test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::textured;
using testsupport::write_image;

// One struct stands in for every kind of Java object, and a jobject is simply the address of one.
// Which members matter depends on kind: a string or class uses text, an array uses slots, and a
// match uses nums and refs.
struct FakeObject {
  std::string kind;                    // "string", "class", "vostrel/Match", "array"
  std::string text;                    // string contents, class name
  std::map<std::string, double> nums;  // int and double fields by name
  std::map<std::string, jobject> refs; // object fields by name
  std::vector<jobject> slots;          // array elements
};

// The scripted virtual machine. One per test; the JNI table's functions reach
// it through a global because the table holds plain function pointers.
struct FakeVm {
  JNINativeInterface_ table{};
  JNIEnv env{};
  // A deque, because push_back leaves existing elements where they are, so the addresses handed
  // out as jobject stay valid. Nothing is removed, so a test can still read an object after its
  // local reference was deleted.
  std::deque<FakeObject> heap;
  // Local references made and not yet deleted. This tracks references, not object lifetime.
  std::set<jobject> live_refs;
  std::size_t max_live_refs = 0;
  // Keyed by the address of the copy, not by its characters, so two conversions with equal text
  // stay apart.
  std::map<const char*, jstring> chars_out;  // converted strings not yet given back
  std::vector<std::string> violations;
  bool pending = false;
  int fallible_calls = 0;
  // Counted from 0. The default -1 equals no count, so nothing fails.
  int fail_at = -1;       // index of the fallible call that fails
  int throw_budget = 0;   // NewObjectArray throws std::bad_alloc this many times
  int conversions = 0;    // GetStringUTFChars calls

  FakeVm();

  // Adds the object to the heap and returns its address as the reference. With local_ref it also
  // counts as live until DeleteLocalRef, and the high-water mark is updated.
  jobject make(FakeObject o, bool local_ref = true) {
    heap.push_back(std::move(o));
    jobject ref = reinterpret_cast<jobject>(&heap.back());
    if (local_ref) {
      live_refs.insert(ref);
      max_live_refs = std::max(max_live_refs, live_refs.size());
    }
    return ref;
  }
  // Undoes the cast in make(), so ref must be non-null and come from there.
  static FakeObject& of(jobject ref) { return *reinterpret_cast<FakeObject*>(ref); }

  // Every call but the few allowed with an exception pending goes through here.
  bool enter(const char* what) {
    // The breach is only recorded. The fakes ignore the return value and carry on, so the test
    // reports it at the end through expect_clean.
    if (pending) violations.push_back(std::string(what) + " called with an exception pending");
    return !pending;
  }
  // A fallible call: returns false (and raises) when it is the one chosen to fail.
  bool fails() {
    // The counter moves on even for the failing call. With fail_at = 2, calls 0 and 1 succeed, the
    // third raises, and later calls are counted but do not fail again.
    if (fallible_calls++ != fail_at) return false;
    pending = true;
    return true;
  }
  void require(bool ok, const std::string& what) {
    if (!ok) violations.push_back(what);
  }
  // Makes an argument string as the Java caller would own it. It is not in live_refs, so a native
  // that deletes it is reported.
  jstring string(const char* s) { return static_cast<jstring>(make({"string", s, {}, {}, {}}, false)); }
};

// The machine the table's functions act on. It has to point at the current test's FakeVm before a
// native is called.
FakeVm* vm = nullptr;

// A field's ID is the address of its entry here, so the table needs static storage.
const char* const kFieldNames[] = {"x", "y", "w", "h", "score", "parent"};

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean*) {
  vm->enter("GetStringUTFChars");
  vm->require(s != nullptr, "GetStringUTFChars on null");
  ++vm->conversions;
  // On failure nothing is entered in chars_out, so the native owes no release for this string.
  if (vm->fails()) return nullptr;
  // A fresh allocation per conversion, freed again in ReleaseStringUTFChars.
  char* copy = strdup(FakeVm::of(s).text.c_str());
  vm->chars_out[copy] = s;
  return copy;
}

// Does not go through enter(), since JNI permits this call while an exception is pending. Both the
// pointer and the string it came from must match the conversion.
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring s, const char* chars) {
  auto it = vm->chars_out.find(chars);
  vm->require(it != vm->chars_out.end() && it->second == s, "ReleaseStringUTFChars of something not handed out");
  if (it != vm->chars_out.end()) vm->chars_out.erase(it);
  free(const_cast<char*>(chars));
}

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  vm->enter("FindClass");
  vm->require(std::string(name) == "vostrel/Match", std::string("FindClass ") + name);
  if (vm->fails()) return nullptr;
  return static_cast<jclass>(vm->make({"class", name, {}, {}, {}}));
}

jobject JNICALL AllocObject(JNIEnv*, jclass cls) {
  vm->enter("AllocObject");
  vm->require(cls && vm->live_refs.count(cls) && FakeVm::of(cls).kind == "class", "AllocObject without a live class");
  if (vm->fails()) return nullptr;
  // The new object's kind is the class name, which the tests compare. No field is preset, so a
  // later at() on one the native forgot to set throws instead of reading as zero.
  return vm->make({FakeVm::of(cls).text, "", {}, {}, {}});
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass cls, jobject initial) {
  vm->enter("NewObjectArray");
  vm->require(cls && vm->live_refs.count(cls), "NewObjectArray without a live class");
  vm->require(initial == nullptr || vm->live_refs.count(initial), "NewObjectArray with a dead initial element");
  vm->require(length >= 0, "NewObjectArray with a negative length");
  // Comes before fails(), so a throwing call does not use up an index of the fallible calls and
  // leaves no Java exception pending.
  if (vm->throw_budget > 0) {
    --vm->throw_budget;
    throw std::bad_alloc();
  }
  if (vm->fails()) return nullptr;
  // Every slot starts out as the same initial element, which is why the match test counts distinct
  // objects.
  FakeObject a{"array", "", {}, {}, std::vector<jobject>(static_cast<std::size_t>(length), initial)};
  return static_cast<jobjectArray>(vm->make(std::move(a)));
}

jfieldID JNICALL GetFieldID(JNIEnv*, jclass cls, const char* name, const char* sig) {
  vm->enter("GetFieldID");
  vm->require(cls && vm->live_refs.count(cls), "GetFieldID without a live class");
  const std::string n = name;
  // The Java types the native must ask for: double for score, String for parent, int for
  // everything else.
  const std::string expected = n == "score" ? "D" : n == "parent" ? "Ljava/lang/String;" : "I";
  vm->require(expected == sig, "GetFieldID " + n + " with signature " + sig);
  if (vm->fails()) return nullptr;
  // Bound by reference so that &f is the address of the table entry. A copied loop variable would
  // give an ID that dangles after the return.
  for (const char* const& f : kFieldNames)
    if (n == f) return reinterpret_cast<jfieldID>(const_cast<char**>(&f));
  vm->violations.push_back("GetFieldID of unknown field " + n);
  return nullptr;
}

const char* field_name(jfieldID id) { return *reinterpret_cast<const char* const*>(id); }

// Shared checks of the three field setters. They never call fails(), because JNI field setters
// raise no exception, so they do not shift the indices used by fail_at.
void set_field(const char* what, jobject obj, jfieldID id) {
  vm->enter(what);
  vm->require(obj && vm->live_refs.count(obj), std::string(what) + " on a dead object");
  vm->require(id != nullptr, std::string(what) + " with a null field");
}

void JNICALL SetIntField(JNIEnv*, jobject obj, jfieldID id, jint v) {
  set_field("SetIntField", obj, id);
  // The guard lets a null object or field end as a recorded violation rather than a crash. A
  // 32-bit jint fits exactly in the double.
  if (obj && id) FakeVm::of(obj).nums[field_name(id)] = v;
}
void JNICALL SetDoubleField(JNIEnv*, jobject obj, jfieldID id, jdouble v) {
  set_field("SetDoubleField", obj, id);
  if (obj && id) FakeVm::of(obj).nums[field_name(id)] = v;
}
void JNICALL SetObjectField(JNIEnv*, jobject obj, jfieldID id, jobject v) {
  set_field("SetObjectField", obj, id);
  // The value is not checked against live_refs, because the parent is an argument string that was
  // never entered there.
  if (obj && id) FakeVm::of(obj).refs[field_name(id)] = v;
}

void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray array, jsize i, jobject v) {
  vm->enter("SetObjectArrayElement");
  vm->require(array && vm->live_refs.count(array), "SetObjectArrayElement on a dead array");
  vm->require(v && vm->live_refs.count(v), "SetObjectArrayElement of a dead object");
  if (vm->fails()) return;  // e.g. an ArrayStoreException
  // at() throws for an index outside the array. The slot keeps the element's address, which
  // outlives its local reference.
  FakeVm::of(array).slots.at(static_cast<std::size_t>(i)) = v;
}

// Also allowed with an exception pending, so there is no enter(). Erasing yields 0 for a second
// deletion, an argument string or null, and each of these is reported.
void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) {
  vm->require(vm->live_refs.erase(ref) == 1, "DeleteLocalRef of something that is no live local reference");
}

// Only reads the flag. Nothing here clears it, so an exception once raised stays visible to the
// test.
jboolean JNICALL ExceptionCheck(JNIEnv*) { return vm->pending ? JNI_TRUE : JNI_FALSE; }

// Entries not set here stay null from the table's initialisation, so a native that uses another
// JNI function crashes at once. Because env points into this same object, a FakeVm must not be
// copied or moved.
FakeVm::FakeVm() {
  table.GetStringUTFChars = GetStringUTFChars;
  table.ReleaseStringUTFChars = ReleaseStringUTFChars;
  table.FindClass = FindClass;
  table.AllocObject = AllocObject;
  table.NewObjectArray = NewObjectArray;
  table.GetFieldID = GetFieldID;
  table.SetIntField = SetIntField;
  table.SetDoubleField = SetDoubleField;
  table.SetObjectField = SetObjectField;
  table.SetObjectArrayElement = SetObjectArrayElement;
  table.DeleteLocalRef = DeleteLocalRef;
  table.ExceptionCheck = ExceptionCheck;
  env.functions = &table;
}

class JniBridge : public testing::Test {
 protected:
  void SetUp() override {
    // Three separate copies of a textured picture on a textured screen.
    cv::Mat screen = textured(320, 200, 5);
    const cv::Mat target = textured(40, 30, 9);
    // The 40x30 copies cover x 20-59, 150-189 and 60-99, and y 20-49, 40-69 and 130-159, so none
    // overlap and all fit in 320x200.
    for (const cv::Point p : {cv::Point(20, 20), cv::Point(150, 40), cv::Point(60, 130)})
      target.copyTo(screen(cv::Rect(p.x, p.y, target.cols, target.rows)));
    target_path = write_image(dir.file("target.png"), target);
    screen_path = write_image(dir.file("screen.png"), screen);
    // A second screen for the diff that differs in too few pixels to count.
    same_path = write_image(dir.file("same.png"), screen);
  }

  // Runs screenMatch on a fresh machine with call number fail_at failing.
  jobjectArray run_match(FakeVm& v, int fail_at, int n = 3) {
    vm = &v;
    v.fail_at = fail_at;
    // Kept in the fixture so that a test can compare the parent field with this run's strings. The
    // default n of 3 equals the number of copies pasted by SetUp.
    target = v.string(target_path.c_str());
    screen = v.string(screen_path.c_str());
    return Java_vostrel_ScreenMatchProxy_screenMatch(&v.env, nullptr, target, screen, 0.9, n);
  }

  // Checks what must hold on success and failure alike. Leftover local references are not checked
  // here; the success tests compare live_refs themselves.
  static void expect_clean(const FakeVm& v, const std::string& what) {
    EXPECT_TRUE(v.violations.empty()) << what << ": " << testing::PrintToString(v.violations);
    EXPECT_TRUE(v.chars_out.empty()) << what << ": converted strings not given back";
  }

  TempDir dir;
  std::string target_path, screen_path, same_path;
  jstring target = nullptr, screen = nullptr;
};

TEST_F(JniBridge, MatchesBecomeFilledObjectsWithTheScreenStringAsParent) {
  FakeVm v;
  testing::internal::CaptureStdout();
  jobjectArray result = run_match(v, -1);
  // Ends the capture before an ASSERT can leave the test with it still running.
  const std::string out = testing::internal::GetCapturedStdout();
  expect_clean(v, "success");
  ASSERT_NE(result, nullptr);
  EXPECT_NE(out.find("[JNI] Run screenMatch: " + target_path + " " + screen_path + "\n"), std::string::npos) << out;

  const FakeObject& array = FakeVm::of(result);
  ASSERT_EQ(array.slots.size(), 3u);
  std::set<jobject> distinct(array.slots.begin(), array.slots.end());
  EXPECT_EQ(distinct.size(), 3u) << "every slot overwritten with its own object";
  // Starts above the expected scores so the first one passes; after that no score may exceed the
  // one before it. Equal scores are accepted.
  double previous = 2.0;
  for (jobject slot : array.slots) {
    const FakeObject& m = FakeVm::of(slot);
    EXPECT_EQ(m.kind, "vostrel/Match");
    EXPECT_EQ(m.nums.at("w"), 40);
    EXPECT_EQ(m.nums.at("h"), 30);
    EXPECT_GT(m.nums.at("score"), 0.99);
    EXPECT_LE(m.nums.at("score"), previous);
    previous = m.nums.at("score");
    // Compares references, not text, so a new string with the same contents would fail.
    EXPECT_EQ(m.refs.at("parent"), screen) << "the very string passed in";
  }
  // Only the returned array is still referenced, and no more than a handful
  // of references were ever alive at once: each element's was deleted.
  EXPECT_EQ(v.live_refs, std::set<jobject>{result});
  // Holding the class, the array and all three matches at once would make 5.
  EXPECT_LE(v.max_live_refs, 4u);
}

// Each fallible call in turn fails: the native stops at once, gives back both
// strings, leaves the exception pending and returns null.
TEST_F(JniBridge, EveryFailingCallStopsTheNativeWithTheExceptionPending) {
  // A run without failures only to learn how many fallible calls there are; the loop then fails
  // each index from 0 to calls - 1.
  FakeVm count_run;
  testing::internal::CaptureStdout();
  run_match(count_run, -1);
  const int calls = count_run.fallible_calls;
  // Keeps the loop below from passing on a run that ended early.
  ASSERT_GT(calls, 10);
  for (int k = 0; k < calls; ++k) {
    FakeVm v;
    jobjectArray result = run_match(v, k);
    const std::string what = "failing call " + std::to_string(k);
    EXPECT_EQ(result, nullptr) << what;
    EXPECT_TRUE(v.pending) << what;
    // Failing call 5 means calls 0 to 5 were made, six in all. Setters are not in this count, but
    // one made after the failure is caught by enter().
    EXPECT_EQ(v.fallible_calls, k + 1) << what << ": no JNI call after the failure";
    expect_clean(v, what);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_run.conversions, 2) << "calls 0 and 1 are the conversions, before the driver runs";
}

TEST_F(JniBridge, NullStringsAreNotSearchedAndGiveAnEmptyArray) {
  struct Case {
    bool target_null, screen_null;
    bool diff;
  };
  // Every combination with at least one null, for both natives.
  const Case cases[] = {{true, false, false}, {false, true, false}, {true, true, false},
                        {true, false, true},  {false, true, true},  {true, true, true}};
  for (const Case& c : cases) {
    FakeVm v;
    vm = &v;
    jstring a = c.target_null ? nullptr : v.string(target_path.c_str());
    jstring b = c.screen_null ? nullptr : v.string(screen_path.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    jobjectArray result = c.diff ? Java_vostrel_ScreenMatchProxy_screenDiff(&v.env, nullptr, a, b)
                                 : Java_vostrel_ScreenMatchProxy_screenMatch(&v.env, nullptr, a, b, 0.9, 3);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = std::string(c.diff ? "screenDiff" : "screenMatch") + (c.target_null ? " first null" : "") +
                             (c.screen_null ? " second null" : "");
    ASSERT_NE(result, nullptr) << what;
    EXPECT_TRUE(FakeVm::of(result).slots.empty()) << what;
    EXPECT_EQ(out, "") << what << ": no progress line, no driver";
    EXPECT_NE(err.find("is null"), std::string::npos) << what << ": " << err;
    // Where only one string is null, this also shows that the other, if converted, was given back.
    expect_clean(v, what);
  }
}

TEST_F(JniBridge, ACppExceptionIsReportedAndNeverReachesTheVm) {
  {
    FakeVm v;
    // The first NewObjectArray takes the budget from 1 to 0 and throws; the next one succeeds.
    v.throw_budget = 1;  // the result array fails; the empty answer works
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    jobjectArray result = run_match(v, -1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(FakeVm::of(result).slots.empty());
    EXPECT_NE(err.find("[JNI] screenMatch failed: std::bad_alloc"), std::string::npos) << err;
    expect_clean(v, "one throw");
  }
  {
    FakeVm v;
    // Far more than the attempts expected, so the budget does not run out and every NewObjectArray
    // throws.
    v.throw_budget = 100;  // not even the empty answer can be made
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    jobjectArray result = run_match(v, -1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, nullptr);
    expect_clean(v, "throws throughout");
  }
}

TEST_F(JniBridge, DiffWithoutChangesGivesAnEmptyArrayAndCanFailLikeTheSearch) {
  // The counterpart of run_match for screenDiff. Both files hold the same picture, so there is no
  // change to find.
  auto run_diff = [&](FakeVm& v, int fail_at) {
    vm = &v;
    v.fail_at = fail_at;
    return Java_vostrel_ScreenMatchProxy_screenDiff(&v.env, nullptr, v.string(screen_path.c_str()),
                                                    v.string(same_path.c_str()));
  };
  FakeVm ok;
  testing::internal::CaptureStdout();
  jobjectArray result = run_diff(ok, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  expect_clean(ok, "diff");
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(FakeVm::of(result).slots.empty());
  EXPECT_NE(out.find("[JNI] Run screenDiff: " + screen_path + " " + same_path + "\n"), std::string::npos) << out;
  // Only the start of the path is compared, as the rest is not fixed by the test.
  EXPECT_NE(out.find("[JNI] Diff output: /tmp/diff-"), std::string::npos) << out;
  EXPECT_EQ(ok.live_refs, std::set<jobject>{result});

  // The count comes from the clean run above and stays put, because run_diff points vm at the new
  // machine.
  for (int k = 0; k < ok.fallible_calls; ++k) {
    FakeVm v;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_diff(v, k), nullptr) << "failing call " << k;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(v.pending);
    expect_clean(v, "diff, failing call " + std::to_string(k));
  }
}

}  // namespace
