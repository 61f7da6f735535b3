// The host-resource probes: disk, memory and load against their limits.
// Reaching a limit exactly is still healthy; only going beyond it fails.
#include <charconv>
#include <cstdio>
#include <string>

#include "monitor/probes.h"
#include "port/port.h"

namespace pemblet::monitor {
namespace {

// A configured limit in its shortest form without exponent: 90, 85.5, 0.001.
std::string limitText(double v) {
  char buf[400];  // the longest fixed form of a double
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// "<label> 42.3%，阈值 90%" when within the limit, else the error
// "<label> 95.1%，超过阈值 90%".
base::Result<std::string> judge(const std::string& label, const std::string& value, double measured,
                                double limit, const std::string& unit) {
  if (measured > limit) {
    return base::Error::New(label + " " + value + unit + "，超过阈值 " + limitText(limit) + unit);
  }
  return label + " " + value + unit + "，阈值 " + limitText(limit) + unit;
}

// The host-resource probes answer with a fixed text on Windows.
bool onWindows() { return port::BuildOS() == "windows"; }

base::Error measureError(const char* what, port::Failure f) {
  return base::Error::Wrap(std::string(what) + ": %w", base::Error::FromSystem(std::move(f.call), f.code));
}

}  // namespace

base::Result<std::string> checkDisk(const base::Context&, const checkConfig& check) {
  if (onWindows()) return base::Error::New("Windows 暂不支持 disk 检查");
  port::DiskSpace disk;
  if (port::Failure f = port::DiskUsage(check.Path, &disk)) {
    return measureError("读取磁盘使用率失败", std::move(f));
  }
  // As df counts it: used / (used + available to unprivileged users). A
  // file system without blocks (proc, sysfs) counts as empty.
  const double total = disk.used + disk.available;
  const double pct = total <= 0 ? 0.0 : disk.used / total * 100;
  return judge("磁盘使用率", fixed(pct, 1), pct, check.MaxPercent, "%");
}

base::Result<std::string> checkMemory(const base::Context&, const checkConfig& check) {
  if (onWindows()) return base::Error::New("memory 检查目前仅支持 Linux");
  port::MemoryUse mem;
  if (port::Failure f = port::MemoryUsage(&mem)) {
    return measureError("读取内存使用率失败", std::move(f));
  }
  const double pct = static_cast<double>(mem.used) / static_cast<double>(mem.total) * 100;
  return judge("内存使用率", fixed(pct, 1), pct, check.MaxPercent, "%");
}

base::Result<std::string> checkLoad(const base::Context&, const checkConfig& check) {
  if (onWindows()) return base::Error::New("load 检查目前仅支持 Linux");
  double load = 0;
  if (port::Failure f = port::LoadAverage(&load)) {
    return measureError("读取系统负载失败", std::move(f));
  }
  return judge("1 分钟平均负载", fixed(load, 2), load, check.MaxValue, "");
}

}  // namespace pemblet::monitor
