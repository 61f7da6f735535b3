# Link settings that only some toolchains and systems have, each applied
# where it works: checked against the linker in use, never assumed from
# the compiler's name alone.
include(CheckLinkerFlag)

check_linker_flag(CXX "-Wl,--gc-sections" PEMBLET_LINKER_GC_SECTIONS)
check_linker_flag(CXX "-Wl,--as-needed" PEMBLET_LINKER_AS_NEEDED)
check_linker_flag(CXX "-Wl,-O1" PEMBLET_LINKER_O1)
check_linker_flag(CXX "-Wl,--push-state,-Bstatic,--pop-state" PEMBLET_LINKER_PUSH_STATE)
check_linker_flag(CXX "-Wl,--export-dynamic-symbol=main" PEMBLET_LINKER_EXPORT_SYMBOL)
check_linker_flag(CXX "-static-libstdc++" PEMBLET_LINKER_STATIC_LIBSTDCXX)

# libcurl on Linux loads GnuTLS through one of its own dependencies; the
# start-up hook of unused_tls_library.cc keeps that library from setting
# itself up at load time. It means something only where the dynamic linker
# looks up the hook in the executable (Linux, a GNU-compatible linker).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND PEMBLET_LINKER_EXPORT_SYMBOL)
  set(PEMBLET_TLS_START_HOOK ON)
else()
  set(PEMBLET_TLS_START_HOOK OFF)
endif()

# Exports the TLS start-up hook that `target` defines, where it applies.
function(pemblet_export_tls_start_hook target)
  if(PEMBLET_TLS_START_HOOK)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=_gnutls_global_init_skip)
  endif()
endfunction()

# Fewer shared objects to load and fewer pages to map at start-up: the C++
# runtime linked in (g++ only: clang's runtime may differ), unused sections
# dropped and unneeded libraries left out, with what the linker supports.
# Not for sanitizer or fuzzing builds.
function(pemblet_lean_link target)
  if(PEMBLET_SANITIZE OR PEMBLET_FUZZ)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND PEMBLET_LINKER_STATIC_LIBSTDCXX)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(PEMBLET_LINKER_GC_SECTIONS)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
  if(PEMBLET_LINKER_AS_NEEDED)
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
  if(PEMBLET_LINKER_O1)
    target_link_options(${target} PRIVATE -Wl,-O1)
  endif()
endfunction()
