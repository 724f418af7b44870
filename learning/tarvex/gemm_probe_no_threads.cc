// Makes every thread creation of the program fail, so that the GEMM entry's worker threads
// cannot start; the rest is gemm_probe.
#include <errno.h>
#include <pthread.h>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}
