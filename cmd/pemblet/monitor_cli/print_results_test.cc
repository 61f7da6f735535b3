/*
 * Prints each case alone and compares its line, then prints all cases in one call and expects
 * exactly those lines joined in order.
 */
#include "monitor_cli/print_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pemblet::monitor_cli {
namespace {

// Builds a result field by field, moving the strings in.
monitor::checkResult Result(std::string name, std::string type, bool healthy, std::string detail,
                            int64_t ms) {
  monitor::checkResult r;
  r.Name = std::move(name);
  r.Type = std::move(type);
  r.Healthy = healthy;
  r.Detail = std::move(detail);
  r.DurationMS = ms;
  return r;
}

TEST(PrintCheckResults, OneLinePerResultInOrder) {
  const struct {
    monitor::checkResult result;
    std::string line;
  } cases[] = {
      {Result("首页", "http", true, "HTTP 200", 12), "[正常] http     首页：HTTP 200 (12ms)\n"},
      {Result("db", "tcp", false, "TCP 连接失败: refused", 0), "[异常] tcp      db：TCP 连接失败: refused (0ms)\n"},
      // Padded by characters, not bytes; a longer type is not cut.
      {Result("x", "类型", true, "", 1), "[正常] 类型       x： (1ms)\n"},
      {Result("x", "certificate", true, "ok", 3), "[正常] certificate x：ok (3ms)\n"},
      // Text a server chose is escaped.
      {Result("web", "http", false, "a\x1b[2J\a\xff\nb", 5),
       "[异常] http     web：a\\x1b[2J\\a\\xff\\nb (5ms)\n"},
      // So is the name that the configuration gave.
      {Result("a\x1b]0;t\a\r\nforged\u0085", "file", true, "ok", 2),
       "[正常] file     a\\x1b]0;t\\a\\r\\nforged\\u0085：ok (2ms)\n"},
  };
  std::vector<monitor::checkResult> all;
  std::string want;
  // Printing each case alone ties a wrong line to its case. The results and lines are gathered
  // here for the joint run below.
  for (const auto& c : cases) {
    cli::Output out;
    printCheckResults(out, {c.result});
    EXPECT_EQ(out.str(), c.line);
    all.push_back(c.result);
    want += c.line;
  }
  // One call over all results must give the single lines concatenated, with no header, separator
  // or reordering.
  cli::Output out;
  printCheckResults(out, all);
  EXPECT_EQ(out.str(), want);
}

}  // namespace
}  // namespace pemblet::monitor_cli
