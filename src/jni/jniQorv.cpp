// The native methods of com.vornek.qorv.compute.Pedigree. Each one converts
// handles, strings and arrays and calls a request; no algorithm lives here.
// Every native catches everything and never leaves a Java exception pending.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <exception>

#include "requests/pedRequests.h"

using namespace qorv;

namespace {

jlong castPtrToJava(const void *ptr) {
  // Through intptr_t, so that 32-bit addresses are sign-extended.
  return static_cast<jlong>(reinterpret_cast<intptr_t>(ptr));
}

template <typename T>
T *castJavaToPtr(jlong handle) {
  return reinterpret_cast<T *>(static_cast<intptr_t>(handle));
}

// The modified UTF-8 bytes of a Java string for the duration of a scope.
class JavaChars {
 public:
  JavaChars(JNIEnv *env, jstring str) : env_(env), str_(str) {
    if (!str) return;
    chars_ = env->GetStringUTFChars(str, nullptr);
    if (!chars_) env->ExceptionClear();  // out of memory: report as a failure instead
  }
  ~JavaChars() {
    if (chars_) env_->ReleaseStringUTFChars(str_, chars_);
  }
  JavaChars(const JavaChars &) = delete;
  JavaChars &operator=(const JavaChars &) = delete;
  const char *get() const { return chars_; }

 private:
  JNIEnv *env_;
  jstring str_;
  const char *chars_ = nullptr;
};

// Obtains the bytes of a string argument; writes an error line and returns
// null when the Java side passed null or the string could not be converted.
const char *requireChars(const JavaChars &chars, const char *what) {
  if (!chars.get()) fprintf(stderr, "Error: no %s given\n", what);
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
  return guarded<jint>(env, 0, [&] { return countMarkers(castJavaToPtr<pedigree_t>(pedPtr)); });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_writePedNative(JNIEnv *env, jobject,
                                                                           jlong pedPtr, jstring jPath) {
  guardedVoid(env, [&] {
    JavaChars path(env, jPath);
    if (!requireChars(path, "path to write the data set to")) return;
    writePedigree(castJavaToPtr<pedigree_t>(pedPtr), path.get());
  });
}

JNIEXPORT void JNICALL Java_com_vornek_qorv_compute_Pedigree_freePed(JNIEnv *env, jobject, jlong pedPtr) {
  guardedVoid(env, [&] { releasePedigree(castJavaToPtr<pedigree_t>(pedPtr)); });
}

}  // extern "C"
