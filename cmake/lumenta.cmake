# Helpers shared by the folders' CMakeLists.

# lumenta_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program per behaviour group; each test case becomes its own CTest entry.
# Every test program links GoogleTest and the project's test support (util/testing/).
function(lumenta_test name)
  if(NOT LUMENTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenta_python_oracle
                        lumenta_baseline_copies GTest::gtest GTest::gtest_main Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator a test program runs through its launcher, which is also its argv[0]:
    # death tests that start the program again (the "threadsafe" style) start it the same way.
    lumenta_program_path(launcher ${name})
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
    # For the few checks of what the emulator itself adds or cannot do.
    target_compile_definitions(${name} PRIVATE LUMENTA_UNDER_EMULATOR)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "LUMENTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# lumenta_baseline_copies_test(<test programs...>): each program (made by lumenta_test) runs
# once more as a whole, as the CTest entry <program>_baseline_copies, with every kernel that
# has instruction-set copies forced to its baseline copy (util/testing/baseline_copies.h), so
# that the copies CPUs without AVX2 run are tested too. Only where the build holds other copies
# (x86-64), and not under the sanitizers, whose configurations run the tests' own baseline
# cases already.
function(lumenta_baseline_copies_test)
  if(NOT LUMENTA_BUILD_TESTS OR LUMENTA_SANITIZE
     OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  foreach(test ${ARGN})
    add_test(NAME ${test}_baseline_copies COMMAND ${test})
    set_tests_properties(${test}_baseline_copies PROPERTIES
      ENVIRONMENT "LUMENTA_TEST_BASELINE_COPIES=1;LUMENTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# lumenta_library_part(<target>): the static library goes, whole, into the JNI shared library.
# An interface library that wraps parts (learning/tarvex's `tarvex`) is registered after them,
# so that the link line lists it first and each archive once.
function(lumenta_library_part target)
  set_property(GLOBAL APPEND PROPERTY LUMENTA_LIBRARY_PARTS ${target})
endfunction()

# lumenta_program_path(<var> <target>): the path by which tests start the program <target>.
# Natively that is the program itself. In a cross build the host cannot execute the target's
# programs, so it is a static host launcher (cmake/emulator_launcher.c) that runs the program
# under CMAKE_CROSSCOMPILING_EMULATOR in the same process, with itself as the program's argv[0]
# (so that a program starting itself again starts the launcher); building <target> builds it
# too. Started as `<launcher> <program> <arguments...>`, as CTest starts a target through its
# CROSSCOMPILING_EMULATOR, it drops the repeated program path.
function(lumenta_program_path var target)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  get_target_property(dir ${target} BINARY_DIR)
  set(launcher ${dir}/launchers/${target})
  if(NOT TARGET ${target}_launcher)
    find_program(LUMENTA_HOST_CC NAMES cc gcc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    set(emulator "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
      string(APPEND emulator "\"${word}\", ")
    endforeach()
    file(GENERATE OUTPUT ${launcher}.h CONTENT
         "#define LUMENTA_EMULATOR ${emulator}\n#define LUMENTA_PROGRAM \"$<TARGET_FILE:${target}>\"\n")
    add_custom_command(
      OUTPUT ${launcher}
      COMMAND ${LUMENTA_HOST_CC} -static -O2 -o ${launcher}
              -DLUMENTA_LAUNCHER_HEADER="${launcher}.h"
              ${PROJECT_SOURCE_DIR}/cmake/emulator_launcher.c
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/emulator_launcher.c ${launcher}.h
      COMMENT "Host launcher of ${target} under the emulator"
      VERBATIM)
    add_custom_target(${target}_launcher DEPENDS ${launcher})
    add_dependencies(${target} ${target}_launcher)
  endif()
  set(${var} ${launcher} PARENT_SCOPE)
endfunction()
