#pragma once

#include <string_view>

namespace pemblet {

// The program's version, fixed by the build (default "0.4.0").
extern const std::string_view version;

}  // namespace pemblet
