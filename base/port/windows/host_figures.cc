// Figures of this machine on Windows: disk space and host name.
#include "port/port.h"

#include "port/windows/internal.h"

#include <cerrno>

namespace port {

using internal::LastErrno;
using internal::Narrow;
using internal::Widen;

Failure DiskUsage(const std::string& path, DiskSpace* out) {
  std::wstring wpath;
  // Widen sets no system error, so a path that is not valid UTF-8 is reported as EINVAL.
  if (!Widen(path, &wpath)) return {"GetDiskFreeSpaceExW " + path, EINVAL};
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(wpath.c_str(), &available, &total, &free)) {
    return {"GetDiskFreeSpaceExW " + path, LastErrno()};
  }
  // Used is total less free, counting every user's data; available is what the caller may still
  // take, which can be less than free when quotas apply.
  out->used = static_cast<double>(total.QuadPart - free.QuadPart);
  out->available = static_cast<double>(available.QuadPart);
  return {};
}

Failure MemoryUsage(MemoryUse*) { return {"not supported on this system", 0}; }

Failure LoadAverage(double*) { return {"not supported on this system", 0}; }

std::string HostName() {
  DWORD size = 0;
  // With no buffer the call fails but sets size to the length the name needs, terminator included;
  // for a five-character name size becomes 6.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);  // size with terminator
  if (size == 0) return std::string();
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size)) return std::string();
  // On success the second call resets size to the count without the terminator, 5 in that example,
  // so Narrow leaves out the trailing null.
  return Narrow(buf.data(), size);  // size without terminator now
}

}  // namespace port
