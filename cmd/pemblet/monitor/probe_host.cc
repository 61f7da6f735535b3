// The host-resource probes: disk, memory and load against their limits.
// Reaching a limit exactly is still healthy; only going beyond it fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_writer.h"
#include "monitor/probes.h"
#include "port/port.h"

namespace pemblet::monitor {
namespace {

// A configured limit in its shortest form: 90, 85.5, 0.001, 1e+308.
std::string limitText(double v) {
  std::string out;
  base::json::AppendNumber(out, v);  // limits are finite: they come from JSON
  return out;
}

std::string fixed(double v, int digits) {
  char buf[400];  // the longest fixed form of a double
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// `measured` with `digits` decimals, or with more where rounding would make
// it look on the other side of `limit` (90.0001% over a limit of 90%).
std::string shownFigure(double measured, double limit, int digits) {
  std::string text = fixed(measured, digits);
  while (digits < 17 && (std::strtod(text.c_str(), nullptr) > limit) != (measured > limit)) {
    text = fixed(measured, ++digits);
  }
  return text;
}

// "<label> 42.3%，阈值 90%" when within the limit, else the error
// "<label> 95.1%，超过阈值 90%".
base::Result<std::string> judge(const std::string& label, double measured, int digits,
                                double limit, const std::string& unit) {
  const std::string value = shownFigure(measured, limit, digits);
  if (measured > limit) {
    return base::Error::New(label + " " + value + unit + "，超过阈值 " + limitText(limit) + unit);
  }
  return label + " " + value + unit + "，阈值 " + limitText(limit) + unit;
}

// The host-resource probes answer with a fixed text on Windows.
bool onWindows() { return port::BuildOS() == "windows"; }

}  // namespace

base::Result<std::string> checkDisk(const base::Context& ctx, const checkConfig& check,
                                    const hostFigures& figures) {
  if (onWindows()) return base::Error::New("Windows 暂不支持 disk 检查");
  if (base::Error err = refuseNUL(check.Path, "statvfs")) {
    return base::Error::Wrap("读取磁盘使用率失败: %w", err);
  }
  base::Result<port::DiskSpace> disk = figures.disk(ctx, check.Path);
  if (!disk.ok()) return base::Error::Wrap("读取磁盘使用率失败: %w", disk.error());
  // As df counts it: used / (used + available to unprivileged users). A
  // file system without blocks (proc, sysfs) counts as empty.
  const double total = disk->used + disk->available;
  const double pct = total <= 0 ? 0.0 : disk->used * 100 / total;
  return judge("磁盘使用率", pct, 1, check.MaxPercent, "%");
}

base::Result<std::string> checkMemory(const base::Context&, const checkConfig& check,
                                      const hostFigures& figures) {
  if (onWindows()) return base::Error::New("memory 检查目前仅支持 Linux");
  base::Result<port::MemoryUse> mem = figures.memory();
  if (!mem.ok()) return base::Error::Wrap("读取内存使用率失败: %w", mem.error());
  const double pct = static_cast<double>(mem->used) * 100 / static_cast<double>(mem->total);
  return judge("内存使用率", pct, 1, check.MaxPercent, "%");
}

base::Result<std::string> checkLoad(const base::Context&, const checkConfig& check,
                                    const hostFigures& figures) {
  if (onWindows()) return base::Error::New("load 检查目前仅支持 Linux");
  base::Result<double> load = figures.load();
  if (!load.ok()) return base::Error::Wrap("读取系统负载失败: %w", load.error());
  return judge("1 分钟平均负载", *load, 2, check.MaxValue, "");
}

}  // namespace pemblet::monitor
