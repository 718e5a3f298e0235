// The native methods of com.vornek.qorv.compute.Pedigree. Each one converts
// handles, strings and arrays and calls a request; no algorithm lives here.
// Every native catches everything and never leaves a Java exception pending.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "requests/javaText.h"
#include "requests/mapRequests.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"
#include "requests/twoPointRequest.h"

using namespace qorv;

namespace {

// The natives run their requests on every core of the machine; results do not
// depend on the number of threads.
const int AllCores = 0;

jlong castPtrToJava(const void *ptr) {
  // Through intptr_t, so that 32-bit addresses are sign-extended.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(ptr));
}

template <typename T>
T *castJavaToPtr(jlong handle) {
  return reinterpret_cast<T *>(static_cast<intptr_t>(handle));
}

// The object behind a handle; handle 0 gets an error line and null, so that a
// query or release of nothing does not pass for a success.
template <typename T>
T *requireHandle(jlong handle, const char *what) {
  T *ptr = castJavaToPtr<T>(handle);
  if (!ptr) fprintf(stderr, "Error: no %s given (handle 0)\n", what);
  return ptr;
}

// The bytes of a Java string for the duration of a scope: its modified UTF-8
// turned back into the bytes a data file or the file system holds (see
// modifiedUtf8ToBytes), so that names round-trip and paths name the right file.
class JavaChars {
 public:
  JavaChars(JNIEnv *env, jstring str) : env_(env), str_(str) {
    if (!str) return;
    chars_ = env->GetStringUTFChars(str, nullptr);
    if (!chars_) {
      env->ExceptionClear();  // out of memory: report as a failure instead
      return;
    }
    bytes_ = modifiedUtf8ToBytes(chars_, strlen(chars_));
  }
  ~JavaChars() {
    if (chars_) env_->ReleaseStringUTFChars(str_, chars_);
  }
  JavaChars(const JavaChars &) = delete;
  JavaChars &operator=(const JavaChars &) = delete;
  // Null when there is no string; may hold NUL bytes before its end (see bytes()).
  const char *get() const { return chars_ ? bytes_.c_str() : nullptr; }
  const std::string &bytes() const { return bytes_; }

 private:
  JNIEnv *env_;
  jstring str_;
  const char *chars_ = nullptr;
  std::string bytes_;
};

// A Java string for stored bytes (a marker name), always valid modified UTF-8.
jstring newJavaString(JNIEnv *env, const std::string &bytes) {
  return env->NewStringUTF(bytesToModifiedUtf8(bytes).c_str());
}

// Obtains the bytes of a string argument; writes an error line and returns
// null when the Java side passed null or the string could not be converted.
const char *requireChars(const JavaChars &chars, const char *what) {
  if (!chars.get()) {
    fprintf(stderr, "Error: no %s given\n", what);
    return nullptr;
  }
  // A path cut at a NUL would name another file.
  if (chars.bytes().find('\0') != std::string::npos) {
    fprintf(stderr, "Error: the %s given holds a NUL character\n", what);
    return nullptr;
  }
  return chars.get();
}

// Runs a native's body; anything thrown becomes one internal-error line and
// the failure value, and no Java exception survives the call.
template <typename R, typename Body>
R guarded(JNIEnv *env, R failure, Body body) {
  R result = failure;
  try {
    result = body();
  } catch (const std::exception &e) {
    fprintf(stderr, "Internal error: %s\n", e.what());
    result = failure;
  } catch (...) {
    fprintf(stderr, "Internal error: unknown failure\n");
    result = failure;
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  return result;
}

template <typename Body>
void guardedVoid(JNIEnv *env, Body body) {
  guarded(env, 0, [&] {
    body();
    return 0;
  });
}

// The JNIEnv of the current thread, attaching it to the JVM if it is not a
// Java thread (a thread of the library's pool), or null when that fails. A
// pool thread is attached as a daemon, since it never ends and the JVM waits
// at exit for every attached thread that is not one, and it stays attached:
// it lives as long as the process, sleeping in native code between calls,
// where it never holds up the JVM's safepoints; attaching again for every
// call would make a new java.lang.Thread each time, and detaching from a
// thread_local destructor would run while the JVM shuts down. The JVM keeps
// the attachment per thread, so GetEnv finds it from then on.
JNIEnv *threadEnv(JavaVM *vm, jint version) {
  void *env = nullptr;
  jint got = vm->GetEnv(&env, version);
  if (got == JNI_OK) return static_cast<JNIEnv *>(env);
  if (got != JNI_EDETACHED) return nullptr;
  JavaVMAttachArgs args{version, const_cast<char *>("qorv-pool"), nullptr};
  if (vm->AttachCurrentThreadAsDaemon(&env, &args) != JNI_OK) return nullptr;
  return static_cast<JNIEnv *>(env);
}

// Stores vals[0..i-1] as a new double[i] at index i of outer, on the thread
// of env; false, with no exception left pending, when Java could not. The
// local reference is released at once: on an attached pool thread, which
// never returns to Java, nothing else would free it.
bool storeDoubleRow(JNIEnv *env, jobjectArray outer, int i, const jdouble *vals) {
  jdoubleArray row = env->NewDoubleArray(i);
  if (!row) {
    env->ExceptionClear();
    return false;
  }
  env->SetDoubleArrayRegion(row, 0, i, vals);
  env->SetObjectArrayElement(outer, i, row);
  env->DeleteLocalRef(row);
  if (!env->ExceptionCheck()) return true;
  env->ExceptionClear();
  return false;
}

// A global reference for the duration of a scope, for threads other than
// the calling one (a local reference is valid on its own thread only). Null
// for a null object, and when the JVM could not make one (exception cleared).
class GlobalRef {
 public:
  GlobalRef(JNIEnv *env, jobject obj) : env_(env) {
    if (!obj) return;
    ref_ = env->NewGlobalRef(obj);
    if (!ref_) env->ExceptionClear();
  }
  ~GlobalRef() {
    if (ref_) env_->DeleteGlobalRef(ref_);
  }
  GlobalRef(const GlobalRef &) = delete;
  GlobalRef &operator=(const GlobalRef &) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv *env_;
  jobject ref_ = nullptr;
};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vornek_qorv_compute_Pedigree_readPedigreeFile(JNIEnv *env, jobject,
                                                                               jstring pedPath) {
  return guarded<jlong>(env, 0, [&]() -> jlong {
    JavaChars path(env, pedPath);
    if (!requireChars(path, "data file path")) return 0;
    return castPtrToJava(readPedigree(path.get()));
  });
}

JNIEXPORT jint JNICALL Java_com_vornek_qorv_compute_Pedigree_getNumMarkers(JNIEnv *env, jobject,
                                                                           jlong pedPtr) {
  return guarded<jint>(env, 0, [&] { return countMarkers(requireHandle<pedigree_t>(pedPtr, "data set")); });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_writePedNative(JNIEnv *env, jobject,
                                                                            jlong pedPtr, jstring jPath) {
  guardedVoid(env, [&] {
    JavaChars path(env, jPath);
    if (!requireChars(path, "path to write the data set to")) return;
    // A void native: the request has written why it failed, and the Java side checks the file.
    (void)writePedigree(castJavaToPtr<pedigree_t>(pedPtr), path.get());
  });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_freePed(JNIEnv *env, jobject, jlong pedPtr) {
  guardedVoid(env, [&] { releasePedigree(requireHandle<pedigree_t>(pedPtr, "data set to release")); });
}

// Fills names[i] with marker i's name and lods[i], dists[i] with new double[i]
// rows (LODs; Kosambi distances in cM) of marker i with every earlier marker.
// Outer arrays that are null or too short get what fits, with an error line;
// each local reference is released as soon as it is stored, on whichever
// thread made it.
JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_compute2PtsNative(
    JNIEnv *env, jobject, jlong pedPtr, jobjectArray names, jobjectArray lods, jobjectArray dists) {
  static_assert(sizeof(jdouble) == sizeof(prob_t), "rows are copied without conversion");
  guardedVoid(env, [&] {
    const pedigree_t *ped = castJavaToPtr<pedigree_t>(pedPtr);
    int numMarks = ped ? ped->numMarks : 0;
    // How many elements of an outer array may be filled; complains when it cannot hold every marker.
    auto usable = [&](jobjectArray outer, const char *what) -> int {
      if (!ped || numMarks <= 0) return 0;
      if (!outer) {
        fprintf(stderr, "Error: no %s array given for %d markers\n", what, numMarks);
        return 0;
      }
      jsize len = env->GetArrayLength(outer);
      if (len >= numMarks) return numMarks;
      fprintf(stderr, "Error: %s array holds %d elements, fewer than the %d markers\n", what, (int)len,
              numMarks);
      return (int)len;
    };
    int numNames = usable(names, "names"), numLods = usable(lods, "LOD"),
        numDists = usable(dists, "distance");
    // A failed Java allocation leaves an exception that must not stay pending.
    bool reported = false;
    auto failed = [&]() {
      env->ExceptionClear();
      fprintf(stderr, "Error: Java could not hold the two-point results\n");
      reported = true;
      return false;
    };
    twoPointSink_t sink;
    sink.name = [&](int i, const std::string &name) {
      jstring str = newJavaString(env, name);
      if (!str) return failed();
      env->SetObjectArrayElement(names, i, str);
      env->DeleteLocalRef(str);
      return !env->ExceptionCheck() || failed();
    };
    // The rows (nearly all of the bytes) are allocated, filled and stored by
    // the threads that estimate them, spread over the cores.
    JavaVM *vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
      failed();
      return;
    }
    jint version = env->GetVersion();
    GlobalRef lodRows(env, numLods > 0 ? lods : nullptr), distRows(env, numDists > 0 ? dists : nullptr);
    if ((numLods > 0 && !lodRows.get()) || (numDists > 0 && !distRows.get())) {
      failed();
      return;
    }
    auto lodOuter = static_cast<jobjectArray>(lodRows.get());
    auto distOuter = static_cast<jobjectArray>(distRows.get());
    std::atomic<bool> rowFailed{false};
    sink.rowAnyThread = [&](int i, const prob_t *rowLods, const prob_t *rowDists) {
      JNIEnv *here = threadEnv(vm, version);
      bool ok = here && (i >= numLods || storeDoubleRow(here, lodOuter, i, rowLods)) &&
                (i >= numDists || storeDoubleRow(here, distOuter, i, rowDists));
      if (!ok) rowFailed.store(true);
      return ok;
    };
    // A row that failed stops the request when its turn comes, after the
    // messages of the rows before it: the error line then comes where it
    // came when the rows were stored in order.
    if (!computeTwoPoints(ped, numNames, numLods > numDists ? numLods : numDists, sink, AllCores) &&
        rowFailed.load() && !reported)
      failed();
  });
}

JNIEXPORT jlong JNICALL Java_com_vornek_qorv_compute_Pedigree_phasingNative(JNIEnv *env, jobject,
                                                                            jlong pedPtr) {
  return guarded<jlong>(
      env, 0, [&] { return castPtrToJava(newPhaseSwaps(castJavaToPtr<pedigree_t>(pedPtr), AllCores)); });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_freeSwaps(JNIEnv *env, jobject, jlong swapsPtr) {
  guardedVoid(env, [&] { releasePhaseSwaps(requireHandle<swap_t>(swapsPtr, "phases to release")); });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_writeJoinMapFileNative(JNIEnv *env, jobject,
                                                                                    jlong pedPtr,
                                                                                    jlong swapsPtr,
                                                                                    jstring jPath) {
  guardedVoid(env, [&] {
    JavaChars path(env, jPath);
    if (!requireChars(path, "path to write the phases to")) return;
    // A void native: the request has written why it failed, and the Java side checks the file.
    (void)writePhaseFile(castJavaToPtr<pedigree_t>(pedPtr), castJavaToPtr<swap_t>(swapsPtr), path.get());
  });
}

// Map requests. The marker names cross the boundary as a String[]; the request
// resolves them, does the work and hands back plain vectors, which are copied
// into the caller's arrays here.

// Reads every element of markerNames into *names. False, with an error line,
// for a null array, a null element or a string that cannot be converted.
static bool orderFromJStrings(JNIEnv *env, jobjectArray markerNames, std::vector<std::string> *names) {
  if (!markerNames) {
    fprintf(stderr, "Error: no marker names given\n");
    return false;
  }
  jsize n = env->GetArrayLength(markerNames);
  for (jsize i = 0; i < n; i++) {
    jstring str = static_cast<jstring>(env->GetObjectArrayElement(markerNames, i));
    if (!str) {
      fprintf(stderr, "Error: marker name %d is null\n", static_cast<int>(i));
      return false;
    }
    {
      JavaChars chars(env, str);
      if (!chars.get()) {
        fprintf(stderr, "Error: marker name %d could not be read\n", static_cast<int>(i));
        return false;
      }
      names->push_back(chars.bytes());  // every byte, a NUL included
    }
    env->DeleteLocalRef(str);  // a long list must not exhaust the local references
  }
  return true;
}

// Stores names[i] as a new Java string at index i of markerNames. Returns 1;
// 0 with an error line when the array is too short or a string cannot be made.
static int exportOrder(JNIEnv *env, jobjectArray markerNames, const std::vector<std::string> &names) {
  jsize n = static_cast<jsize>(names.size());
  if (env->GetArrayLength(markerNames) < n) {
    fprintf(stderr, "Error: the name array has fewer than the %d elements of the order\n",
            static_cast<int>(n));
    return 0;
  }
  for (jsize i = 0; i < n; i++) {
    jstring str = newJavaString(env, names[i]);
    if (!str) {
      env->ExceptionClear();
      fprintf(stderr, "Error: Java could not hold the marker name %s\n", names[i].c_str());
      return 0;
    }
    env->SetObjectArrayElement(markerNames, i, str);
    env->DeleteLocalRef(str);
  }
  return 1;
}

static int doubleArrayLength(JNIEnv *env, jdoubleArray array) {
  return array ? env->GetArrayLength(array) : 0;
}

static void copyDoubles(JNIEnv *env, jdoubleArray array, const std::vector<prob_t> &values) {
  static_assert(sizeof(jdouble) == sizeof(prob_t), "values are copied without conversion");
  if (values.empty()) return;
  env->SetDoubleArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
}

// Evaluates (type 0), builds (1) or improves (2) the map of markerNames; the
// order goes back into markerNames (every type but 0), the error rates and the
// distances (cM) into the four arrays, which are checked for length first.
JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_makeMapNative(
    JNIEnv *env, jobject, jlong pedPtr, jobjectArray markerNames, jboolean split, jdoubleArray distsMoth,
    jdoubleArray distsFath, jdoubleArray errorsMoth, jdoubleArray errorsFath, jint type) {
  guardedVoid(env, [&] {
    std::vector<std::string> names;
    if (!orderFromJStrings(env, markerNames, &names)) return;
    if (!mapArraysSuffice(type, static_cast<int>(names.size()), doubleArrayLength(env, distsMoth),
                          doubleArrayLength(env, distsFath), doubleArrayLength(env, errorsMoth),
                          doubleArrayLength(env, errorsFath)))
      return;
    mapResult_t res =
        makeMapRequest(castJavaToPtr<pedigree_t>(pedPtr), names, split == JNI_TRUE, type, AllCores);
    if (!res.ok) return;
    if (res.orderChanged && !exportOrder(env, markerNames, res.order)) return;
    if (!res.computed) return;
    copyDoubles(env, errorsMoth, res.errorsMoth);
    copyDoubles(env, errorsFath, res.errorsFath);
    copyDoubles(env, distsMoth, res.distsMoth);
    copyDoubles(env, distsFath, res.distsFath);
  });
}

// Fits the map of markerNames in the given order and writes its report to path.
JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_writeMapNative(JNIEnv *env, jobject,
                                                                            jlong pedPtr,
                                                                            jobjectArray markerNames,
                                                                            jboolean split, jstring jPath) {
  guardedVoid(env, [&] {
    std::vector<std::string> names;
    if (!orderFromJStrings(env, markerNames, &names)) return;
    JavaChars path(env, jPath);
    if (!requireChars(path, "path for the map report")) return;
    // A void native: the request has written why it failed, and the Java side checks the file.
    (void)writeMapRequest(castJavaToPtr<pedigree_t>(pedPtr), names, split == JNI_TRUE, path.get(), nullptr,
                          AllCores);
  });
}

// The marker names of an order file in file order; null when it cannot be read.
JNIEXPORT jobjectArray JNICALL Java_com_vornek_qorv_compute_Pedigree_getOrderNative(JNIEnv *env, jobject,
                                                                                    jlong pedPtr,
                                                                                    jstring orderPath) {
  return guarded<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
    std::vector<std::string> names;
    {
      JavaChars path(env, orderPath);
      if (!requireChars(path, "order file path")) return nullptr;
      if (!readOrderRequest(castJavaToPtr<pedigree_t>(pedPtr), path.get(), &names)) return nullptr;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(names.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (!result) return nullptr;
    if (!exportOrder(env, result, names)) {
      env->DeleteLocalRef(result);
      return nullptr;
    }
    return result;
  });
}

}  // extern "C"
