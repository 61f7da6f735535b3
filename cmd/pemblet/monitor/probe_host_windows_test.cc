// The host-resource probes on Windows: fixed answers, given at once,
// without asking the host for any figure or looking at the path.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "monitor/probes.h"

namespace pemblet::monitor {
namespace {

// Figures that must never be asked for.
class untouchedFigures : public hostFigures {
 public:
  mutable std::atomic<int> asked{0};
  base::Result<port::DiskSpace> disk(const base::Context&, const std::string&) const override {
    ++asked;
    return base::Error::New("disk asked");
  }
  base::Result<port::MemoryUse> memory() const override {
    ++asked;
    return base::Error::New("memory asked");
  }
  base::Result<double> load() const override {
    ++asked;
    return base::Error::New("load asked");
  }
};

checkConfig hostCheck(std::string type, std::string path = "/") {
  checkConfig c;
  c.Name = type;
  c.Type = std::move(type);
  c.Path = std::move(path);
  c.MaxPercent = 90;
  c.MaxValue = 4;
  c.Timeout.value = 5 * base::kSecond;
  return c;
}

std::string outcome(const base::Result<std::string>& r) {
  return (r.ok() ? "ok: " : "error: ") + (r.ok() ? r.value() : r.error().Text());
}

TEST(HostProbes, FixedAnswersOnWindows) {
  ASSERT_EQ(port::BuildOS(), "windows");
  untouchedFigures f;
  // An ended context changes nothing: nothing is waited for.
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  for (const base::Context& ctx : {base::Context::Background(), ended}) {
    for (const std::string& path :
         {std::string("/"), std::string("C:\\"), std::string("/no/such/dir"), std::string("a\0b", 3)}) {
      EXPECT_EQ(outcome(checkDisk(ctx, hostCheck("disk", path), f)),
                "error: Windows 暂不支持 disk 检查");
    }
    EXPECT_EQ(outcome(checkMemory(ctx, hostCheck("memory"), f)),
              "error: memory 检查目前仅支持 Linux");
    EXPECT_EQ(outcome(checkLoad(ctx, hostCheck("load"), f)), "error: load 检查目前仅支持 Linux");
  }
  EXPECT_EQ(f.asked.load(), 0);
  // The machine's own source gives the same answers.
  const base::Context bg = base::Context::Background();
  EXPECT_EQ(outcome(checkDisk(bg, hostCheck("disk"))), "error: Windows 暂不支持 disk 检查");
  EXPECT_EQ(outcome(checkMemory(bg, hostCheck("memory"))), "error: memory 检查目前仅支持 Linux");
  EXPECT_EQ(outcome(checkLoad(bg, hostCheck("load"))), "error: load 检查目前仅支持 Linux");
}

}  // namespace
}  // namespace pemblet::monitor
