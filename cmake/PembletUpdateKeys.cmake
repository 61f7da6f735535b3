# The check of PEMBLET_UPDATE_KEYS, the release channel's trusted Ed25519
# public keys: a comma-separated list, each key the standard base64 of its
# raw 32 bytes (42 digits, one whose two unused bits are zero, and "=").
#
# A key that is a point of small order (the all-zero key, the identity and
# the other six, in canonical or lax encodings) would let a signature of an
# identity R and S = 0 verify any list: such keys are refused here by their
# text. The program checks every key fully (a point of prime order) where it
# reads them.
#
# Included by the build, it defines pemblet_check_update_keys(). As a script,
#   cmake -DPEMBLET_UPDATE_KEYS=<keys> -P cmake/PembletUpdateKeys.cmake
# checks the keys alone and fails the same way (scripts/release uses it).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)

# The base64 texts of every encoding of the eight small-order points.
set(_pemblet_small_order_keys
  "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="   # identity
  "7P///////////////////////////////////////38="   # order 2
  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="   # order 4 (the all-zero key)
  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="
  "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU="   # order 8
  "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU="
  "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o="
  "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o="
  "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="   # the same, not canonical:
  "7P////////////////////////////////////////8="   # x = 0 with the sign bit,
  "7f///////////////////////////////////////38="   # y = p,
  "7f////////////////////////////////////////8="
  "7v///////////////////////////////////////38="   # y = p + 1
  "7v////////////////////////////////////////8=")

function(pemblet_check_update_keys keys)
  if(keys STREQUAL "")
    return()
  endif()
  if(keys MATCHES "[;]|,$|^,|,,")
    message(FATAL_ERROR "PEMBLET_UPDATE_KEYS: empty key in '${keys}'; keys are separated by single commas")
  endif()
  string(REPEAT "[A-Za-z0-9+/]" 42 _digits)
  set(_pattern "^${_digits}[AEIMQUYcgkosw048]=$")
  string(REPLACE "," ";" _keys "${keys}")
  set(_n 0)
  foreach(_key IN LISTS _keys)
    math(EXPR _n "${_n} + 1")
    if(NOT _key MATCHES "${_pattern}")
      message(FATAL_ERROR "PEMBLET_UPDATE_KEYS: key ${_n} ('${_key}') is not the base64 text of a raw 32-byte Ed25519 public key (44 characters ending in '='); keys are separated by commas without spaces")
    endif()
    if(_key IN_LIST _pemblet_small_order_keys)
      message(FATAL_ERROR "PEMBLET_UPDATE_KEYS: key ${_n} ('${_key}') is a point of small order, which any signature verifies against; use the public key of a real key pair (scripts/release --make-key)")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pemblet_check_update_keys("${PEMBLET_UPDATE_KEYS}")
endif()
