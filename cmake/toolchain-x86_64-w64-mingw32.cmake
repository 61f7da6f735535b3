# Cross-building for windows/amd64 on a Debian machine with mingw-w64
# (scripts/setup windows). The compiler is the POSIX thread model variant:
# the default win32 model has no std::thread or std::mutex. The C and C++
# runtimes and winpthread are linked in, so the programs import system DLLs
# only. Tests and gtest_discover_tests run the programs under wine
# (cmake/wine-run, through CMAKE_CROSSCOMPILING_EMULATOR); testkit/wine.sh
# prepares the wine prefix and server for a test run.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the mingw-w64 headers and libraries; programs come from the build
# machine. The architecture-free header-only packages (nlohmann-json) are
# reached through /usr, as in the arm64 build, but never the build machine's
# libraries.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include)

# Static runtime: libgcc, libstdc++ and winpthread inside each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The programs run under wine where it is installed (Debian's wine64 is not
# on PATH). The wrapper quiets wine and uses the WINEPREFIX of its
# environment.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
