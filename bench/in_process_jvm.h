// Starts a JVM inside a benchmark program, to call natives and Java classes in process. A
// process holds one JVM at most: call it once (from a function-local static, say).
//
// Threads: the returned JNIEnv belongs to the thread that started the JVM.
#ifndef BENCH_IN_PROCESS_JVM_H_
#define BENCH_IN_PROCESS_JVM_H_

#include <jni.h>

#include <string>
#include <vector>

namespace lumenta_bench {

// The new JVM's environment for this thread, started with the given options ("-D..."); null
// when the JVM cannot be started.
inline JNIEnv* StartJvm(const std::vector<std::string>& options) {
  std::vector<JavaVMOption> vm_options(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    vm_options[i].optionString = const_cast<char*>(options[i].c_str());
    vm_options[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vm_options.size());
  args.options = vm_options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

}  // namespace lumenta_bench

#endif  // BENCH_IN_PROCESS_JVM_H_
