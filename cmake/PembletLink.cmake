# How the pemblet executable is linked: lean, where the toolchain allows.

# Linker options that only some toolchains have (GNU ld and lld on ELF
# systems; not Apple's linker nor the PE targets): each is used where the
# linker accepts it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--export-dynamic-symbol=_gnutls_global_init_skip"
  PEMBLET_LINKER_EXPORTS_SYMBOLS)
check_linker_flag(CXX "-Wl,--gc-sections,--as-needed,-O1,--push-state,--pop-state"
  PEMBLET_LINKER_GNU_OPTIONS)

# pemblet_static_libraries(<out> <target>): the project's static libraries
# that <target> links, directly or through others, each named before the
# libraries it uses. Imported targets (libcurl, the JSON library) and plain
# link flags are left out.
function(pemblet_static_libraries out target)
  set(_order)
  set(_seen)
  # Depth first; a library goes to the list after everything it uses, so the
  # reversed list names users before what they use.
  function(_pemblet_visit name)
    if(NOT TARGET ${name})
      return()
    endif()
    get_target_property(_aliased ${name} ALIASED_TARGET)
    if(_aliased)
      set(name ${_aliased})
    endif()
    if(name IN_LIST _seen)
      return()
    endif()
    list(APPEND _seen ${name})
    set(_seen ${_seen} PARENT_SCOPE)
    get_target_property(_imported ${name} IMPORTED)
    if(_imported)
      return()
    endif()
    get_target_property(_type ${name} TYPE)
    set(_deps)
    foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_list ${name} ${_property})
      if(_list)
        list(APPEND _deps ${_list})
      endif()
    endforeach()
    foreach(_dep IN LISTS _deps)
      # A static library's private dependencies read $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:([^>$]+)>$" "\\1" _dep "${_dep}")
      _pemblet_visit(${_dep})
    endforeach()
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _order ${name})
    endif()
    set(_seen ${_seen} PARENT_SCOPE)
    set(_order ${_order} PARENT_SCOPE)
  endfunction()
  _pemblet_visit(${target})
  list(REVERSE _order)
  set(${out} ${_order} PARENT_SCOPE)
endfunction()

# pemblet_lean_link(<target>): fewer shared objects to load and fewer pages
# to map at start-up, for a g++ build with a GNU-compatible linker and no
# sanitizer: the C++ runtime linked in, unused sections dropped, unneeded
# libraries (libm) left out.
function(pemblet_lean_link target)
  if(NOT PEMBLET_STATIC_RUNTIME OR PEMBLET_SANITIZE OR PEMBLET_FUZZ
     OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT PEMBLET_LINKER_GNU_OPTIONS)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
    -Wl,--gc-sections -Wl,--as-needed -Wl,-O1)
  # The C++ runtime refers to a few libm functions from code that the linker
  # drops; taking them from the static libm keeps libm.so from being loaded.
  # The group must come after every library of ours that pulls in runtime
  # code, so all of them are named before it (else such code binds to
  # libm.so), as the target's link dependencies give them.
  pemblet_static_libraries(_libraries ${target})
  if(TARGET CURL::libcurl)
    list(APPEND _libraries CURL::libcurl)
  endif()
  target_link_libraries(${target} PRIVATE ${_libraries}
    "-Wl,--push-state,-Bstatic,--start-group,-lstdc++,-lm,--end-group,--pop-state")
endfunction()
