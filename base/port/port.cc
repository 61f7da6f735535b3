// The parts of the platform unit decided when the program is compiled, and
// the readers of system texts that are the same wherever they are read.
#include "port/port.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace port {

std::string_view BuildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

std::string_view BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::string_view PathSeparators() {
#if defined(_WIN32)
  return "\\/";
#else
  return "/";
#endif
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    std::size_t n = 0;
    if (int code = WriteSome(fd, data, &n)) return code;
    data.remove_prefix(n);
  }
  return 0;
}

// Thread's ownership, the same everywhere; starting, joining and detaching
// are per system.
Thread::Thread(Thread&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) Join();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) Join();
}

// ---------------------------------------------------------------- this machine

DiskSpace DiskSpaceOfBlocks(std::uint64_t blocks, std::uint64_t free, std::uint64_t available,
                            std::uint64_t block_size) {
  const double unit = static_cast<double>(block_size);
  DiskSpace out;
  out.used = free >= blocks ? 0 : static_cast<double>(blocks - free) * unit;
  out.available = static_cast<double>(available) * unit;
  return out;
}

namespace {

// The figure of the /proc/meminfo line "<name>: <digits> kB" in kB, or -1
// when the text has no such line (or its figure is not a plain number).
long long MemInfoFigure(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':') {
      continue;
    }
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    long long v = -1;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), v);
    // At most 2^53 kB: the byte counts stay exact.
    if (r.ec != std::errc() || v < 0 || v > (1LL << 53)) return -1;
    return v;
  }
  return -1;
}

}  // namespace

Failure ParseMemInfo(std::string_view text, MemoryUse* out) {
  const long long total = MemInfoFigure(text, "MemTotal");
  if (total <= 0) return {"/proc/meminfo: no MemTotal", 0};
  long long available = MemInfoFigure(text, "MemAvailable");
  if (available < 0) {
    // Kernels before 3.14 have no MemAvailable: free, buffers and page
    // cache instead.
    const long long parts[] = {MemInfoFigure(text, "MemFree"), MemInfoFigure(text, "Buffers"),
                               MemInfoFigure(text, "Cached")};
    available = 0;
    for (long long p : parts) available += p > 0 ? p : 0;
  }
  if (available > total) available = total;
  out->total = static_cast<std::uint64_t>(total) * 1024;
  out->used = static_cast<std::uint64_t>(total - available) * 1024;
  return {};
}

Failure ParseLoadAverage(std::string_view text, double* out) {
  const size_t end = text.find_first_of(" \t\n");
  const std::string first(text.substr(0, end));
  char* stop = nullptr;
  const double v = first.empty() ? -1 : std::strtod(first.c_str(), &stop);
  if (first.empty() || *stop != '\0' || !std::isfinite(v) || v < 0) {
    return {"/proc/loadavg: unexpected text", 0};
  }
  *out = v;
  return {};
}

}  // namespace port
