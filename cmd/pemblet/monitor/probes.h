// The probes, one per check type. Each returns the success text (a healthy
// result's detail) or an error (whose text is an unhealthy result's
// detail), never both. They keep nothing between calls and may run on many
// threads at once, each with its own check.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "monitor/host_figures.h"
#include "monitor/monitor_config.h"
#include "net/http.h"

namespace pemblet::monitor {

// The User-Agent of monitoring requests: "pemblet-monitor/" + version.
std::string monitorUserAgent();

// Network targets; each is bounded by the context (the check's deadline)
// and by the check's own timeout.
base::Result<std::string> checkHTTP(const base::Context& ctx, const checkConfig& check);
// The same HTTP check as one exchange of a batch, so that many run on one
// thread: `done` gets what checkHTTP would return, from the batch's Run (or
// at once, for a target that is not a URL). `check` must outlive the Run.
void addHTTPCheck(base::http::Batch& batch, const base::Context& ctx, const checkConfig& check,
                  std::function<void(base::Result<std::string>)> done);
base::Result<std::string> checkTCP(const base::Context& ctx, const checkConfig& check);
base::Result<std::string> checkDNS(const base::Context& ctx, const checkConfig& check);
base::Result<std::string> checkTLS(const base::Context& ctx, const checkConfig& check);

// A file's existence and age. Ends at the end of the context, also when
// its file system never answers: the status request is left behind on a
// thread of its own, and later checks of the same path wait for that one
// rather than starting another.
base::Result<std::string> checkFile(const base::Context& ctx, const checkConfig& check);

// Host resources: measured on Linux and macOS from `figures`, fixed answers
// on Windows. The disk probe ends at the end of the context, also when its
// file system never answers.
base::Result<std::string> checkDisk(const base::Context& ctx, const checkConfig& check,
                                    const hostFigures& figures = machineFigures());
base::Result<std::string> checkMemory(const base::Context& ctx, const checkConfig& check,
                                      const hostFigures& figures = machineFigures());
base::Result<std::string> checkLoad(const base::Context& ctx, const checkConfig& check,
                                    const hostFigures& figures = machineFigures());

}  // namespace pemblet::monitor

namespace pemblet::monitor {

// Whole days in a remaining validity of `remaining_ns`: the hours as a
// floating-point number, divided by 24 and cut toward zero.
int64_t certificateDaysLeft(int64_t remaining_ns);

// The error of a path that holds a NUL character, where the system would
// cut it short and look at another path: "<op> <path quoted>: Invalid
// argument". Null for any other path.
base::Error refuseNUL(const std::string& path, std::string_view op);

}  // namespace pemblet::monitor
