// Test builds of ryxsetup only: shows the program's records on a host. ryxsetup writes every
// record at debug priority, and Android's log library built for a host drops records below
// INFO unless the process lowers its minimum priority, which this does as the program starts.
// Linked into the test build; preloaded into the shipped program by its test.
#include <android/log.h>

__attribute__((constructor)) static void ShowDebugRecords(void) {
  __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
}
