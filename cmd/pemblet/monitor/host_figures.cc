/*
 * Reads the machine's disk, memory and load figures through the port layer and turns each failure
 * into a system error. Disk reads go through one shared set of blocking calls keyed by path, so a
 * caller waits no longer than its context.
 */
#include "monitor/host_figures.h"

#include "base/blocking_call.h"

namespace pemblet::monitor {
namespace {

// The statvfs calls in progress, by path. Never destroyed, so that no
// caller outlives it at exit.
base::BlockingCalls<port::DiskSpace>& diskCalls() {
  static auto* calls = [] {
    base::BlockingCallOptions options;
    options.stack_size = (64u << 10) * port::kStackScale;
    options.name_context_end = true;
    return new base::BlockingCalls<port::DiskSpace>(options);
  }();
  return *calls;
}

class machine : public hostFigures {
 public:
  base::Result<port::DiskSpace> disk(const base::Context& ctx,
                                     const std::string& path) const override {
    // Path is captured by copy because the call may run on after disk() has returned.
    auto statvfs = [path]() -> base::Result<port::DiskSpace> {
      port::DiskSpace space;
      if (port::Failure f = port::DiskUsage(path, &space)) {
        return base::Error::FromSystem(f.call, f.code);
      }
      return space;
    };
    // Keying by path lets a later call for a stuck path wait on the call already running.
    return diskCalls().Run(ctx, path, "statvfs " + path, statvfs);
  }

  base::Result<port::MemoryUse> memory() const override {
    port::MemoryUse mem;
    if (port::Failure f = port::MemoryUsage(&mem)) return base::Error::FromSystem(f.call, f.code);
    return mem;
  }

  base::Result<double> load() const override {
    double load = 0;
    if (port::Failure f = port::LoadAverage(&load)) return base::Error::FromSystem(f.call, f.code);
    return load;
  }
};

}  // namespace

const hostFigures& machineFigures() {
  static const machine* m = new machine;
  return *m;
}

}  // namespace pemblet::monitor
