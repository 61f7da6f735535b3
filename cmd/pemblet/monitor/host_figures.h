// Where the host-resource probes get the machine's figures: the space of a
// file system, the memory in use and the load. The machine's own source is
// the probes' default; tests hand them a source of fixed figures.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "port/port.h"

namespace pemblet::monitor {

// A source of host figures. Implementations are safe to use from several
// threads at once.
class hostFigures {
 public:
  virtual ~hostFigures() = default;
  // The space of the file system holding `path`. Ends with the context's
  // error (after "statvfs <path>: ") when the context ends first.
  virtual base::Result<port::DiskSpace> disk(const base::Context& ctx,
                                             const std::string& path) const = 0;
  virtual base::Result<port::MemoryUse> memory() const = 0;
  // The load average over the last minute.
  virtual base::Result<double> load() const = 0;
};

// This machine's figures. A file system that never answers (a hung network
// or FUSE mount) holds up only the thread that asks it: disk() waits for
// that thread no longer than the context lives and leaves it behind, and
// later calls for the same path wait for the same thread rather than
// starting another, so a mount that stays hung costs one thread per path.
const hostFigures& machineFigures();

}  // namespace pemblet::monitor
