# Cross build for 64-bit ARM Linux with Debian's cross toolchain (crossbuild-essential-arm64)
# against Debian's arm64 packages installed beside the host's (multiarch: the libraries in
# /usr/lib/aarch64-linux-gnu, the headers shared in /usr/include). Programs that run during the
# build (protoc, javac, python3) are the host's. Tests run under qemu-user; scripts/test-arm64.sh
# builds this configuration and runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: the target's libraries and package files live under the host's own prefix, in the
# architecture's folders, which CMake searches through CMAKE_LIBRARY_ARCHITECTURE. Programs are
# taken from the host only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_ROOT_PATH /)
# pkg-config reads the target's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Test programs run under qemu-user. The ELF interpreter and libraries are the arm64 packages'
# (/lib/ld-linux-aarch64.so.1 and /usr/lib/aarch64-linux-gnu), found on the host's own root.
find_program(LUMENTA_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMENTA_QEMU_AARCH64})
