// Once-initialisation: run a function exactly once per control word, however many threads
// ask, with every caller returning only after the run has completed.
#ifndef BASE_ONCE_H_
#define BASE_ONCE_H_

// The control word. A zero word (static storage before any constructor) means "not run".
typedef int VorlanOnceType;

namespace base {
namespace scheduling {
// How a waiter may be scheduled. Every caller passes SCHEDULE_COOPERATIVE_AND_KERNEL; the
// once and spin code behave the same for every mode.
enum SchedulingMode {
  SCHEDULE_KERNEL_ONLY = 0,
  SCHEDULE_COOPERATIVE_AND_KERNEL = 1,
};
}  // namespace scheduling
}  // namespace base

// The states of a control word.
enum : int {
  kVorlanOnceInit = 0,              // not run
  kVorlanOnceRunning = 0x65C2937B,  // running
  kVorlanOnceWaiter = 0x05A308D2,   // running, and at least one other thread waits
  kVorlanOnceDone = 0x3F2D8AB0,     // done
};

// Runs func() when func is not null, otherwise func_with_arg(arg), exactly once for *control.
// Returns after that run has completed, whichever thread made it. A word already done
// returns at once. Waiters poll the word with a growing back-off; they never block in the
// kernel on it. The function must not call back into the same control word.
void VorlanOnceInternalInit(VorlanOnceType* control, void (*func)(), void (*func_with_arg)(void*),
                            void* arg, base::scheduling::SchedulingMode mode);

// VorlanOnceInternalInit(control, func, nullptr, nullptr, SCHEDULE_COOPERATIVE_AND_KERNEL).
void VorlanOnceInternalInitSchedCoopAndKernel(VorlanOnceType* control, void (*func)());

// Runs func(arg) exactly once for *control, as VorlanOnceInternalInit does.
template <typename T>
void VorlanOnceInitArg(VorlanOnceType* control, void (*func)(T*), T* arg) {
  struct Functor {
    void (*func)(T*);
    T* arg;
    static void Run(void* self) {
      Functor* functor = static_cast<Functor*>(self);
      functor->func(functor->arg);
    }
  };
  Functor functor = {func, arg};
  VorlanOnceInternalInit(control, nullptr, &Functor::Run, &functor,
                         base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL);
}

#endif  // BASE_ONCE_H_
