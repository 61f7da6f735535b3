// checkResult: the outcome of one check of one run.
#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace pemblet::monitor {

// The outcome of one check: a plain value, safe to copy between threads.
struct checkResult {
  std::string Name;    // the check's name, as configured
  std::string Type;    // the check's type, as loaded (trimmed, lower case)
  bool Healthy = false;
  std::string Detail;  // the probe's success text, or the error's full text
  int64_t DurationMS = 0;       // whole milliseconds, rounded toward zero
  base::WallTime CheckedAt{};   // when the check finished
  // The check was cut short by the end of the context the runner was given
  // (not by its own timeout): its outcome is that context's error, not a
  // finding about the target. Shown in no output.
  bool CutShort = false;
};

}  // namespace pemblet::monitor
