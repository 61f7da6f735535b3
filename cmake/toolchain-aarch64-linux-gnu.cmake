# Cross-building for linux/arm64 on a Debian amd64 machine, with Debian's
# cross compiler (crossbuild-essential-arm64) and the arm64 multiarch -dev
# packages (dpkg --add-architecture arm64; libcurl4-openssl-dev:arm64, …).
# The libraries and their pkg-config files are found under
# /usr/lib/aarch64-linux-gnu; architecture-free packages (nlohmann-json)
# under /usr/share. Tests and gtest_discover_tests run the arm64 programs
# under qemu's user-mode emulation (qemu-user-static), so no binfmt set-up
# is needed.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Only the target's libraries and headers: the build machine's amd64 ones
# in /usr/lib/x86_64-linux-gnu must never be picked up. /usr is searched for
# the multiarch directory and the architecture-free packages; programs (the
# emulator, pkg-config) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config (used by FindCURL and FindOpenSSL) reads the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The arm64 programs run under qemu's user-mode emulation. The arm64
# libraries' packages bring libc6:arm64, whose loader /lib/ld-linux-aarch64.so.1
# finds them all, so qemu needs no prefix (-L).
find_program(PEMBLET_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(PEMBLET_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PEMBLET_QEMU_AARCH64})
endif()
