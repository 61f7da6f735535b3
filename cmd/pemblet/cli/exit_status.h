// The exit statuses that every subcommand returns.
#pragma once

namespace pemblet {

inline constexpr int kExitOK = 0;      // success, or help asked for
inline constexpr int kExitFailed = 1;  // the operation ran and failed
inline constexpr int kExitUsage = 2;   // usage, set-up or configuration error

}  // namespace pemblet
