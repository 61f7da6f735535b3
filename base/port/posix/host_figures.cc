// Figures of this machine on POSIX systems: disk space, memory, load and
// host name.
#include "port/port.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__APPLE__)
#include <mach/mach.h>
#include <sys/sysctl.h>
#endif

namespace port {

Failure DiskUsage(const std::string& path, DiskSpace* out) {
  struct statvfs vfs {};
  // On failure out is left untouched and the Failure pairs the call and path with errno, as in
  // "statvfs /no/such/dir" with ENOENT. On success the block size passed on is f_frsize, the unit
  // that f_blocks, f_bfree and f_bavail count in, and f_bsize is used only where a system leaves
  // f_frsize at 0.
  if (::statvfs(path.c_str(), &vfs) != 0) return {"statvfs " + path, errno};
  *out = DiskSpaceOfBlocks(vfs.f_blocks, vfs.f_bfree, vfs.f_bavail,
                           vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  return {};
}

#if defined(__linux__)
namespace {

// The whole of a small file of the kernel's (/proc), or a Failure.
Failure ReadProcFile(const char* path, std::string* out) {
  // The "e" mode opens the stream close-on-exec on glibc, so a program started meanwhile does not
  // inherit it.
  FILE* f = std::fopen(path, "re");
  if (!f) return {std::string("open ") + path, errno};
  char buf[4096];
  size_t n = 0;
  // Reading ends at end of file or on error. Once the text reaches 1 MiB (1u << 20), the chunk
  // just read is dropped and the loop stops, so at most just under 1 MiB plus one 4096-byte chunk
  // is kept.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 20)) {
    out->append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  // errno is saved before fclose, which may change it.
  const int code = errno;
  std::fclose(f);
  if (failed) return {std::string("read ") + path, code};
  return {};
}

}  // namespace
#endif

Failure MemoryUsage(MemoryUse* out) {
#if defined(__linux__)
  std::string text;
  // The text is parsed only once the whole file was read; a read failure is returned as it came.
  if (Failure f = ReadProcFile("/proc/meminfo", &text)) return f;
  return ParseMemInfo(text, out);
#elif defined(__APPLE__)
  uint64_t total = 0;
  size_t size = sizeof total;
  // A total of zero counts as a failure too, since used is clamped against it below.
  if (sysctlbyname("hw.memsize", &total, &size, nullptr, 0) != 0 || total == 0) {
    return {"sysctl hw.memsize", errno};
  }
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm),
                        &count) != KERN_SUCCESS) {
    return {"host_statistics64 failed", 0};
  }
  vm_size_t page = 0;
  host_page_size(mach_host_self(), &page);
  // What Activity Monitor shows as "Memory Used": app, wired, compressed.
  const uint64_t app = vm.internal_page_count > vm.purgeable_count
                           ? vm.internal_page_count - vm.purgeable_count
                           : 0;
  // Pages times the page size: for example, 1000 app, 200 wired and 300 compressed pages of 16384
  // bytes give 1500 × 16384 = 24576000 bytes.
  const uint64_t used = (app + vm.wire_count + vm.compressor_page_count) * page;
  out->total = total;
  // Clamped so that used never exceeds total.
  out->used = used > total ? total : used;
  return {};
#else
  (void)out;
  return {"not supported on this system", 0};
#endif
}

Failure LoadAverage(double* out) {
#if defined(__linux__)
  std::string text;
  if (Failure f = ReadProcFile("/proc/loadavg", &text)) return f;
  return ParseLoadAverage(text, out);
#else
  double avg[1] = {0};
  // Only the one-minute average is asked for; getloadavg returns how many samples it filled, so
  // anything but 1 is a failure.
  if (getloadavg(avg, 1) != 1) return {"getloadavg failed", 0};
  *out = avg[0];
  return {};
#endif
}

std::string HostName() {
#ifdef HOST_NAME_MAX
  // Room for the longest name plus a terminating zero.
  char buf[HOST_NAME_MAX + 1];
#else
  char buf[256];
#endif
  // An empty string stands for failure.
  if (gethostname(buf, sizeof buf) != 0) return std::string();
  // POSIX leaves termination open when the name was cut short.
  return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace port
