// A host program that starts one target program under the emulator of a cross build, in the
// same process: tests start the programs they check (and set-uid copies of them) by path, and
// the host kernel cannot execute another architecture's programs itself. Static, so the host's
// dynamic loader never sees the target libraries a test puts in LD_PRELOAD: the environment,
// pid and credentials reach the target program as they are.
// LUMENTA_LAUNCHER_HEADER names a header defining LUMENTA_EMULATOR (the emulator's command
// words, each a string followed by a comma) and LUMENTA_PROGRAM (the target program's path).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include LUMENTA_LAUNCHER_HEADER

int main(int argc, char** argv) {
  // CTest starts the launcher as the program's emulator: "<launcher> <program> <arguments...>".
  int first = 1;
  if (argc > 1 && strcmp(argv[1], LUMENTA_PROGRAM) == 0) first = 2;
  // <emulator...> -0 <argv[0]> <program> <arguments...>: qemu-user's -0 sets the program's
  // argv[0], so a program that starts itself again by its argv[0] starts this launcher.
  static const char* const emulator[] = {LUMENTA_EMULATOR};
  const int words = (int)(sizeof(emulator) / sizeof(emulator[0]));
  char* args[words + argc + 3];
  int n = 0;
  for (int i = 0; i < words; ++i) args[n++] = (char*)emulator[i];
  args[n++] = (char*)"-0";
  args[n++] = argc > 0 ? argv[0] : (char*)LUMENTA_PROGRAM;
  args[n++] = (char*)LUMENTA_PROGRAM;
  for (int i = first; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  execv(emulator[0], args);
  fprintf(stderr, "%s: cannot start %s: %s\n", LUMENTA_PROGRAM, emulator[0], strerror(errno));
  return 127;
}
