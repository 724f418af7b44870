# Finds Android's log library: the device's own, or Debian's build of it for Linux
# (android-liblog-dev), whose header lies in an `android` include folder of its own
# (<android>/android/log.h) and whose library lies in an `android` folder beside the
# architecture's libraries.
#
# Defines the imported target AndroidLog::log: `#include <android/log.h>` and link. The library
# is linked by its full path, so CMake writes its folder into the run path of every program
# and shared library that links it: tests, ryxsetup and the JNI library loaded by a JVM find it
# without LD_LIBRARY_PATH, under qemu-user as natively.
include(FindPackageHandleStandardArgs)

find_path(AndroidLog_INCLUDE_DIR NAMES android/log.h PATH_SUFFIXES android)
find_library(AndroidLog_LIBRARY NAMES log PATH_SUFFIXES android)
mark_as_advanced(AndroidLog_INCLUDE_DIR AndroidLog_LIBRARY)

find_package_handle_standard_args(AndroidLog
                                  REQUIRED_VARS AndroidLog_LIBRARY AndroidLog_INCLUDE_DIR)

if(AndroidLog_FOUND AND NOT TARGET AndroidLog::log)
  add_library(AndroidLog::log SHARED IMPORTED)
  set_target_properties(AndroidLog::log PROPERTIES
                        IMPORTED_LOCATION "${AndroidLog_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${AndroidLog_INCLUDE_DIR}")
endif()
