/*
 * Reads disk, memory and load figures for this machine through each operating system's own
 * interfaces and returns them as base::Result values. Where a system offers no way to measure, the
 * result is an error, not a zero. The functions keep no state and do not depend on one another.
 * raiseOpenFileLimit changes the process's open-file limit and reports nothing back.
 */
#include "monitor/host_resources.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/statvfs.h>
#endif
#if defined(__APPLE__)
#include <mach/mach.h>
#include <sys/sysctl.h>
#include <sys/syslimits.h>
#endif

namespace pemblet::monitor {

base::Result<double> diskUsedPercent(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return base::Error::New("not supported on this system");
#else
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return base::Error::Os("statvfs " + path, errno);
  // Block counts are given in units of f_frsize; where a system leaves that at zero, f_bsize is
  // used instead.
  const double unit = vfs.f_frsize != 0 ? static_cast<double>(vfs.f_frsize)
                                        : static_cast<double>(vfs.f_bsize);
  // f_bfree includes blocks reserved for root, but f_bavail does not, so the reserved blocks drop
  // out of the total. For example, 100 blocks with 10 free and 5 available give 90 / (90 + 5) =
  // 94.7%, not 90%.
  const double used = static_cast<double>(vfs.f_blocks - vfs.f_bfree) * unit;
  const double avail = static_cast<double>(vfs.f_bavail) * unit;
  if (used + avail <= 0) return 0.0;  // a file system without blocks (proc, sysfs)
  return used / (used + avail) * 100;
#endif
}

base::Result<double> memoryUsedPercent() {
#if defined(__linux__)
  // The "e" flag opens the file close-on-exec, so child processes do not inherit it.
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return base::Error::Os("open /proc/meminfo", errno);
  // Kernels before 3.14 lack MemAvailable: then free + buffers + cache.
  long long total = -1, available = -1, free_kb = 0, buffers = 0, cached = 0;
  char line[256];
  // Each line is tried against every label; a line such as "MemTotal:  16000 kB" yields 16000. All
  // figures are in kB, and the ratio needs no unit.
  while (std::fgets(line, sizeof line, f)) {
    long long v = 0;
    if (std::sscanf(line, "MemTotal: %lld", &v) == 1) total = v;
    else if (std::sscanf(line, "MemAvailable: %lld", &v) == 1) available = v;
    else if (std::sscanf(line, "MemFree: %lld", &v) == 1) free_kb = v;
    else if (std::sscanf(line, "Buffers: %lld", &v) == 1) buffers = v;
    else if (std::sscanf(line, "Cached: %lld", &v) == 1) cached = v;
  }
  std::fclose(f);
  if (total <= 0) return base::Error::New("/proc/meminfo: no MemTotal");
  if (available < 0) available = free_kb + buffers + cached;
  // Capping available at total keeps the result from going negative. For example, total 16000 with
  // 4000 available gives 75%.
  if (available > total) available = total;
  return static_cast<double>(total - available) / static_cast<double>(total) * 100;
#elif defined(__APPLE__)
  uint64_t total = 0;
  size_t size = sizeof total;
  if (sysctlbyname("hw.memsize", &total, &size, nullptr, 0) != 0 || total == 0) {
    return base::Error::Os("sysctl hw.memsize", errno);
  }
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm),
                        &count) != KERN_SUCCESS) {
    return base::Error::New("host_statistics64 failed");
  }
  vm_size_t page = 0;
  host_page_size(mach_host_self(), &page);
  // What Activity Monitor shows as "Memory Used": app, wired, compressed.
  const uint64_t app = vm.internal_page_count > vm.purgeable_count
                           ? vm.internal_page_count - vm.purgeable_count
                           : 0;
  const double used = static_cast<double>(app + vm.wire_count + vm.compressor_page_count) *
                      static_cast<double>(page);
  const double pct = used / static_cast<double>(total) * 100;
  // Capping at 100 keeps the result a valid percentage even if the page counts exceed hw.memsize.
  return pct > 100 ? 100.0 : pct;
#else
  return base::Error::New("not supported on this system");
#endif
}

base::Result<double> loadAverage1() {
#if defined(_WIN32)
  return base::Error::New("not supported on this system");
#else
  double avg[1] = {0};
  // getloadavg returns the number of samples it filled, or -1 on failure, so anything other than 1
  // is an error.
  if (getloadavg(avg, 1) != 1) return base::Error::New("getloadavg failed");
  return avg[0];
#endif
}

void raiseOpenFileLimit() {
#if !defined(_WIN32)
  rlimit rl{};
  // The limit is left alone when it cannot be read, or when the soft limit already reaches the
  // hard one.
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
#if defined(__APPLE__)
  // macOS refuses a soft limit above OPEN_MAX for an unlimited hard limit.
  if (rl.rlim_cur > OPEN_MAX) rl.rlim_cur = OPEN_MAX;
#endif
  setrlimit(RLIMIT_NOFILE, &rl);
#endif
}

}  // namespace pemblet::monitor
