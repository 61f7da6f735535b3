/*
 * The version text comes from the build's PEMBLET_VERSION macro; compiling fails without it.
 */
#include "build_info/version.h"

#ifndef PEMBLET_VERSION
#error "PEMBLET_VERSION must be set by the build"
#endif

namespace pemblet {

const std::string_view version = PEMBLET_VERSION;

}  // namespace pemblet
