// The check runner: every configured check once, all at the same time, one
// result per check in configuration order. A run keeps nothing afterwards:
// every call makes its own tasks, and all of them have ended when it
// returns. Safe to call from several threads.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"

namespace pemblet::monitor {

// Runs every check at once, each under its own deadline (its timeout,
// within the caller's context), and waits for all of them: the HTTP checks
// together on the calling thread, every other check on a thread of its own. The
// results keep the order of `checks`. Never fails: a probe's error becomes
// an unhealthy result.
std::vector<checkResult> runAllChecks(const base::Context& ctx,
                                      const std::vector<checkConfig>& checks);

// One check under a context derived from ctx whose deadline is the check's
// timeout from now; times it and notes when it finished.
checkResult runSingleCheck(const base::Context& ctx, const checkConfig& check);

// Chooses the probe by the check's type and calls it.
base::Result<std::string> executeCheck(const base::Context& ctx, const checkConfig& check);

// Appends the JSON form of a result: name, type, healthy, detail,
// duration_ms and checked_at (RFC 3339 with the fraction that is needed),
// every key always present.
void appendCheckResultJSON(std::string& out, const checkResult& result);

}  // namespace pemblet::monitor
