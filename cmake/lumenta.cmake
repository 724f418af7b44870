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
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumenta_python_oracle GTest::gtest
                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "LUMENTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# lumenta_library_part(<target>): the static library goes, whole, into the JNI shared library.
function(lumenta_library_part target)
  set_property(GLOBAL APPEND PROPERTY LUMENTA_LIBRARY_PARTS ${target})
endfunction()

# lumenta_link_whole(<target> <library>): links the static library into target whole, also
# where target reaches it through another library, so that every unit of it is kept and its
# static initialisers (such as operator registrations) run.
function(lumenta_link_whole target library)
  target_link_libraries(${target} PRIVATE ${library})
  set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${library} WHOLE_ARCHIVE)
endfunction()
