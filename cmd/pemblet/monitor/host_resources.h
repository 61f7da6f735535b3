// Measurements of this machine for the host-resource probes. What can be
// measured depends on the operating system: Linux and macOS measure all
// three; other systems report that they cannot.
#pragma once

#include <string>

#include "base/error.h"

namespace pemblet::monitor {

// Percent of the file system holding `path` that is in use, as df counts
// it: used blocks / (used blocks + blocks available to unprivileged users).
base::Result<double> diskUsedPercent(const std::string& path);

// Percent of physical memory in use: on Linux, (MemTotal - MemAvailable) /
// MemTotal from /proc/meminfo, which leaves out the page cache and other
// memory the kernel can give back; on macOS, app memory plus wired plus
// compressed pages over the physical memory.
base::Result<double> memoryUsedPercent();

// The load average over the last minute (the first figure of uptime).
base::Result<double> loadAverage1();

// Raises this process's soft limit of open files to its hard limit, as a
// program that may hold many sockets at once does at start (a run of a
// thousand checks holds several thousand). Does nothing where there is no
// such limit; a failure leaves the limit as it was.
void raiseOpenFileLimit();

}  // namespace pemblet::monitor
