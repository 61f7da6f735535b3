#include "monitor/host_figures.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace pemblet::monitor {
namespace {

// One statvfs call in progress on its own thread, and its outcome.
struct pendingStat {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  port::Failure failure;
  port::DiskSpace space;
};

// The calls in progress, by path. Never destroyed: a thread stuck in the
// kernel may still reach it while the process exits.
struct statRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<pendingStat>> running;
};

statRegistry& registry() {
  static statRegistry* r = new statRegistry;
  return *r;
}

void runStat(const std::string& path, const std::shared_ptr<pendingStat>& stat) {
  port::DiskSpace space;
  port::Failure failure = port::DiskUsage(path, &space);
  {
    std::lock_guard lock(stat->mu);
    stat->space = space;
    stat->failure = std::move(failure);
    stat->done = true;
  }
  stat->cv.notify_all();
  statRegistry& reg = registry();
  std::lock_guard lock(reg.mu);
  if (auto it = reg.running.find(path); it != reg.running.end() && it->second == stat) {
    reg.running.erase(it);
  }
}

// The call in progress for `path`, or a new one on a thread of its own.
base::Result<std::shared_ptr<pendingStat>> startStat(const std::string& path) {
  statRegistry& reg = registry();
  std::lock_guard lock(reg.mu);
  if (auto it = reg.running.find(path); it != reg.running.end()) return it->second;
  auto stat = std::make_shared<pendingStat>();
  port::Thread thread;
  port::Thread::Options options;
  options.stack_size = (64u << 10) * port::kStackScale;
  options.block_signals = true;
  if (int code = thread.Start([path, stat] { runStat(path, stat); }, options)) {
    return base::Error::Os("statvfs " + path, code);
  }
  // The thread removes the entry under this lock, so after it is made.
  thread.Detach();
  reg.running.emplace(path, stat);
  return stat;
}

class machine : public hostFigures {
 public:
  base::Result<port::DiskSpace> disk(const base::Context& ctx,
                                     const std::string& path) const override {
    if (base::Error err = ctx.Err()) return base::Error::WithPrefix("statvfs " + path + ": ", err);
    base::Result<std::shared_ptr<pendingStat>> started = startStat(path);
    if (!started.ok()) return started.error();
    const std::shared_ptr<pendingStat>& stat = *started;
    // Declared before the lock, so that it is unregistered after the lock
    // is released: the callback takes the lock.
    base::CancelRegistration wake = ctx.OnCancel([stat] {
      { std::lock_guard lock(stat->mu); }
      stat->cv.notify_all();
    });
    std::unique_lock lock(stat->mu);
    stat->cv.wait(lock, [&] { return stat->done || ctx.Done(); });
    if (!stat->done) return base::Error::WithPrefix("statvfs " + path + ": ", ctx.Err());
    if (stat->failure) return base::Error::FromSystem(stat->failure.call, stat->failure.code);
    return stat->space;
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
