/*
 * Tests FlagSet against the send command's option set and a few small ad hoc sets. The main table
 * drives Parse. Each case gets a fresh Output, SendOptions and FlagSet, and its outcome is
 * checked. The error stream is then compared byte for byte with the expected text, and
 * SendOptions::Changed and Args are checked. Other tests cover the targets set by Define, the
 * listings from PrintUsage and PrintDefaults, the standard heading of the two-argument
 * constructor, a defined -h option and a second Parse on the same set.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/text.h"

namespace pemblet::cli {
namespace {

using Outcome = FlagSet::Outcome;
// Short aliases keep the long case table readable.
constexpr Outcome kOk = Outcome::kOk;
constexpr Outcome kHelp = Outcome::kHelp;
constexpr Outcome kError = Outcome::kError;

// The send command's option set, with the defaults it has when no
// environment variable is set.
struct SendOptions {
  // These are the targets. The values given here matter little, because Define overwrites every
  // field with its option's default as soon as it runs.
  std::string api_url, to, title, body, level, metadata, idempotency_key;
  base::Duration timeout{};
  int64_t retries = 0;
  bool json = false;

  // The defaults passed here must agree with the defaults Changed compares against and with those
  // printed in kSendUsage; changing one of them means changing all three.
  void Define(FlagSet& fs) {
    fs.String("api-url", &api_url, "https://api.peibulie.com", "佩布列 API 地址");
    fs.String("to", &to, "", "接收方 10 位佩布列号");
    fs.String("title", &title, "", "消息名称");
    fs.String("body", &body, "", "消息正文；使用 - 从标准输入读取");
    fs.String("level", &level, "info", "消息等级：info、success、warning、error");
    fs.String("metadata", &metadata, "", "JSON 格式的扩展数据");
    fs.String("idempotency-key", &idempotency_key, "", "自定义幂等键；默认自动生成");
    fs.Duration("timeout", &timeout, 10 * base::kSecond, "单次命令超时时间");
    fs.Int("retries", &retries, 3, "临时失败后的重试次数");
    fs.Bool("json", &json, false, "输出 JSON");
  }

  // The options whose value is not the default, in name order, as
  // name="text" or name=value.
  std::string Changed() const {
    // The parts are pushed in byte order of the option names, so the result matches the listing
    // order. For example, {"-title", "标题", "--body", "正文"} gives body="正文" title="标题", not the
    // order in which they were typed.
    std::vector<std::string> parts;
    // A text option shows only when it differs from its default, so "-title=" and "-title" ""
    // leave Changed empty, as their cases expect. Values go through base::Quote, which makes
    // spaces and escapes visible.
    auto text = [&parts](const char* name, const std::string& v, const std::string& def) {
      if (v != def) parts.push_back(std::string(name) + "=" + base::Quote(v));
    };
    text("api-url", api_url, "https://api.peibulie.com");
    text("body", body, "");
    text("idempotency-key", idempotency_key, "");
    // json defaults to false, so only a true value is a change.
    if (json) parts.push_back("json=true");
    text("level", level, "info");
    text("metadata", metadata, "");
    // Changed cannot tell "-retries 3" from no option at all, since it only compares against the
    // default.
    if (retries != 3) parts.push_back("retries=" + std::to_string(retries));
    // The timeout is written back with FormatDuration, so an input of "1h30m" shows as
    // "timeout=1h30m0s" and "0" as "timeout=0s".
    if (timeout != 10 * base::kSecond) parts.push_back("timeout=" + base::FormatDuration(timeout));
    text("title", title, "");
    text("to", to, "");
    std::string out;
    // The parts are joined with single spaces; the empty string means nothing changed, which is
    // what most successful cases expect.
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
  }
};

// This is the exact text expected for help, and after the diagnostic line for errors. It holds the
// usage line given to the constructor, then options in byte order of names. Empty-string defaults
// and json's false default have no "(default …)" part, and json, a boolean, has no kind word after
// its name.
const char kSendUsage[] =
    "用法：pemblet send [选项]\n"
    "  -api-url string\n"
    "    \t佩布列 API 地址 (default \"https://api.peibulie.com\")\n"
    "  -body string\n"
    "    \t消息正文；使用 - 从标准输入读取\n"
    "  -idempotency-key string\n"
    "    \t自定义幂等键；默认自动生成\n"
    "  -json\n"
    "    \t输出 JSON\n"
    "  -level string\n"
    "    \t消息等级：info、success、warning、error (default \"info\")\n"
    "  -metadata string\n"
    "    \tJSON 格式的扩展数据\n"
    "  -retries int\n"
    "    \t临时失败后的重试次数 (default 3)\n"
    "  -timeout duration\n"
    "    \t单次命令超时时间 (default 10s)\n"
    "  -title string\n"
    "    \t消息名称\n"
    "  -to string\n"
    "    \t接收方 10 位佩布列号\n";

struct ParseCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::string diagnostic;  // the line before the usage text (errors only)
  std::string changed;     // SendOptions::Changed() afterwards (not for errors)
  std::vector<std::string> rest;  // Args() afterwards
};

// Renders the arguments as {"a", "b"} with base::Quote for SCOPED_TRACE, so a failing case names
// its input. out.size() > 1 is false only before the first element, because out starts as "{".
std::string Show(const std::vector<std::string>& args) {
  std::string out = "{";
  for (const std::string& a : args) out += (out.size() > 1 ? ", " : "") + base::Quote(a);
  return out + "}";
}

// Every case's expectation was produced by the reference behaviour the
// parser follows; the error stream is compared byte for byte: nothing for
// success, the usage text for help, the diagnostic line and the usage text
// for an error.
TEST(FlagSetParse, SendOptionTable) {
  // The rest column also fixes how far parsing got. A value option takes the next argument even if
  // it starts with '-', while a boolean never does ("-json", "false" leaves "false"). An unknown
  // option is consumed before failing ("-x", "-json" leaves "-json"), but bad syntax such as
  // "---json" or "-=x" is not. A help request after -json still keeps json=true and leaves the
  // rest. Out-of-range integers report "value out of range", other bad values "parse error".
  const ParseCase cases[] = {
      // Options, hyphens and stopping.
      {{}, kOk, "", "", {}},
      {{"-json"}, kOk, "", "json=true", {}},
      {{"--json"}, kOk, "", "json=true", {}},
      {{"-json", "--json=false"}, kOk, "", "", {}},
      {{"-title", "标题", "--body", "正文"}, kOk, "", "body=\"正文\" title=\"标题\"", {}},
      {{"--title=a=b"}, kOk, "", "title=\"a=b\"", {}},
      {{"-title="}, kOk, "", "", {}},
      {{"-title", ""}, kOk, "", "", {}},
      {{"-body", "-"}, kOk, "", "body=\"-\"", {}},
      {{"-body", "-json"}, kOk, "", "body=\"-json\"", {}},
      {{"-body", "--"}, kOk, "", "body=\"--\"", {}},
      {{"-title", "a", "-title", "b"}, kOk, "", "title=\"b\"", {}},
      {{"-title=a", "--title=b", "-title", "c"}, kOk, "", "title=\"c\"", {}},
      {{"word", "-json"}, kOk, "", "", {"word", "-json"}},
      {{"-json", "word", "-x", "--title", "t"}, kOk, "", "json=true", {"word", "-x", "--title", "t"}},
      {{"-"}, kOk, "", "", {"-"}},
      {{"-", "-json"}, kOk, "", "", {"-", "-json"}},
      {{"--", "-json", "word"}, kOk, "", "", {"-json", "word"}},
      {{"--", "--", "-json"}, kOk, "", "", {"--", "-json"}},
      {{"", "-json"}, kOk, "", "", {"", "-json"}},
      {{"-json", "", "-x"}, kOk, "", "json=true", {"", "-x"}},
      {{"-json", "-", "-x"}, kOk, "", "json=true", {"-", "-x"}},
      // Booleans.
      {{"-json=1"}, kOk, "", "json=true", {}},
      {{"-json=t"}, kOk, "", "json=true", {}},
      {{"-json=T"}, kOk, "", "json=true", {}},
      {{"-json=true"}, kOk, "", "json=true", {}},
      {{"-json=TRUE"}, kOk, "", "json=true", {}},
      {{"-json=True"}, kOk, "", "json=true", {}},
      {{"-json", "-json=0"}, kOk, "", "", {}},
      {{"-json", "-json=f"}, kOk, "", "", {}},
      {{"-json", "-json=F"}, kOk, "", "", {}},
      {{"-json", "-json=false"}, kOk, "", "", {}},
      {{"-json", "-json=FALSE"}, kOk, "", "", {}},
      {{"-json", "-json=False"}, kOk, "", "", {}},
      {{"-json", "false"}, kOk, "", "json=true", {"false"}},
      {{"-json=yes"}, kError, "invalid boolean value \"yes\" for -json: parse error", "", {}},
      {{"-json="}, kError, "invalid boolean value \"\" for -json: parse error", "", {}},
      {{"-json=tRUE"}, kError, "invalid boolean value \"tRUE\" for -json: parse error", "", {}},
      {{"-json=2"}, kError, "invalid boolean value \"2\" for -json: parse error", "", {}},
      {{"--json= true"}, kError, "invalid boolean value \" true\" for -json: parse error", "", {}},
      {{"-json=\"\377\n"}, kError, "invalid boolean value \"\\\"\\xff\\n\" for -json: parse error", "", {}},
      // Unknown options and bad syntax.
      {{"-x"}, kError, "flag provided but not defined: -x", "", {}},
      {{"--x=1"}, kError, "flag provided but not defined: -x", "", {}},
      {{"-JSON"}, kError, "flag provided but not defined: -JSON", "", {}},
      {{"-名"}, kError, "flag provided but not defined: -名", "", {}},
      {{"-x", "-json"}, kError, "flag provided but not defined: -x", "", {"-json"}},
      {{"-json", "-x"}, kError, "flag provided but not defined: -x", "", {}},
      {{"---json"}, kError, "bad flag syntax: ---json", "", {"---json"}},
      {{"---"}, kError, "bad flag syntax: ---", "", {"---"}},
      {{"-=x"}, kError, "bad flag syntax: -=x", "", {"-=x"}},
      {{"--=x"}, kError, "bad flag syntax: --=x", "", {"--=x"}},
      {{"-="}, kError, "bad flag syntax: -=", "", {"-="}},
      {{"--="}, kError, "bad flag syntax: --=", "", {"--="}},
      {{"-==="}, kError, "bad flag syntax: -===", "", {"-==="}},
      {{"-x="}, kError, "flag provided but not defined: -x", "", {}},
      {{"-t itle"}, kError, "flag provided but not defined: -t itle", "", {}},
      // Missing values.
      {{"-title"}, kError, "flag needs an argument: -title", "", {}},
      {{"--body"}, kError, "flag needs an argument: -body", "", {}},
      {{"-retries"}, kError, "flag needs an argument: -retries", "", {}},
      {{"-timeout"}, kError, "flag needs an argument: -timeout", "", {}},
      {{"-json", "-level"}, kError, "flag needs an argument: -level", "", {}},
      // Help requests.
      {{"-h"}, kHelp, "", "", {}},
      {{"-help"}, kHelp, "", "", {}},
      {{"--h"}, kHelp, "", "", {}},
      {{"--help"}, kHelp, "", "", {}},
      {{"-help=1"}, kHelp, "", "", {}},
      {{"--h="}, kHelp, "", "", {}},
      {{"-json", "-h", "-x"}, kHelp, "", "json=true", {"-x"}},
      {{"-x", "-h"}, kError, "flag provided but not defined: -x", "", {"-h"}},
      {{"word", "-h"}, kOk, "", "", {"word", "-h"}},
      {{"--", "-h"}, kOk, "", "", {"-h"}},
      {{"-title", "-h"}, kOk, "", "title=\"-h\"", {}},
      // Integers.
      {{"-retries", "0"}, kOk, "", "retries=0", {}},
      {{"-retries", "00"}, kOk, "", "retries=0", {}},
      {{"-retries", "42"}, kOk, "", "retries=42", {}},
      {{"-retries=+7"}, kOk, "", "retries=7", {}},
      {{"-retries=-7"}, kOk, "", "retries=-7", {}},
      {{"-retries", "-1"}, kOk, "", "retries=-1", {}},
      {{"-retries=0x1F"}, kOk, "", "retries=31", {}},
      {{"-retries=0X1f"}, kOk, "", "retries=31", {}},
      {{"-retries=0o17"}, kOk, "", "retries=15", {}},
      {{"-retries=0O17"}, kOk, "", "retries=15", {}},
      {{"-retries=017"}, kOk, "", "retries=15", {}},
      {{"-retries=0b101"}, kOk, "", "retries=5", {}},
      {{"-retries=0B110"}, kOk, "", "retries=6", {}},
      {{"-retries=-0b101"}, kOk, "", "retries=-5", {}},
      {{"-retries=1_000"}, kOk, "", "retries=1000", {}},
      {{"-retries=0x_ff"}, kOk, "", "retries=255", {}},
      {{"-retries=0_7"}, kOk, "", "retries=7", {}},
      {{"-retries=9223372036854775807"}, kOk, "", "retries=9223372036854775807", {}},
      {{"-retries=-9223372036854775808"}, kOk, "", "retries=-9223372036854775808", {}},
      {{"-retries=0x7fffffffffffffff"}, kOk, "", "retries=9223372036854775807", {}},
      {{"-retries=-0x8000000000000000"}, kOk, "", "retries=-9223372036854775808", {}},
      {{"-retries=9223372036854775808"}, kError, "invalid value \"9223372036854775808\" for flag -retries: value out of range", "", {}},
      {{"-retries=-9223372036854775809"}, kError, "invalid value \"-9223372036854775809\" for flag -retries: value out of range", "", {}},
      {{"-retries=18446744073709551616"}, kError, "invalid value \"18446744073709551616\" for flag -retries: value out of range", "", {}},
      {{"-retries=0xFFFFFFFFFFFFFFFF"}, kError, "invalid value \"0xFFFFFFFFFFFFFFFF\" for flag -retries: value out of range", "", {}},
      {{"-retries=99999999999999999999x"}, kError, "invalid value \"99999999999999999999x\" for flag -retries: value out of range", "", {}},
      {{"-retries="}, kError, "invalid value \"\" for flag -retries: parse error", "", {}},
      {{"-retries=08"}, kError, "invalid value \"08\" for flag -retries: parse error", "", {}},
      {{"-retries=0x"}, kError, "invalid value \"0x\" for flag -retries: parse error", "", {}},
      {{"-retries=0b"}, kError, "invalid value \"0b\" for flag -retries: parse error", "", {}},
      {{"-retries=0o"}, kError, "invalid value \"0o\" for flag -retries: parse error", "", {}},
      {{"-retries=0b2"}, kError, "invalid value \"0b2\" for flag -retries: parse error", "", {}},
      {{"-retries=1__0"}, kError, "invalid value \"1__0\" for flag -retries: parse error", "", {}},
      {{"-retries=_1"}, kError, "invalid value \"_1\" for flag -retries: parse error", "", {}},
      {{"-retries=1_"}, kError, "invalid value \"1_\" for flag -retries: parse error", "", {}},
      {{"-retries=0x_"}, kError, "invalid value \"0x_\" for flag -retries: parse error", "", {}},
      {{"-retries= 1"}, kError, "invalid value \" 1\" for flag -retries: parse error", "", {}},
      {{"-retries=1 "}, kError, "invalid value \"1 \" for flag -retries: parse error", "", {}},
      {{"-retries=1.0"}, kError, "invalid value \"1.0\" for flag -retries: parse error", "", {}},
      {{"-retries=1e3"}, kError, "invalid value \"1e3\" for flag -retries: parse error", "", {}},
      {{"-retries=+-1"}, kError, "invalid value \"+-1\" for flag -retries: parse error", "", {}},
      {{"-retries=--1"}, kError, "invalid value \"--1\" for flag -retries: parse error", "", {}},
      {{"-retries=+"}, kError, "invalid value \"+\" for flag -retries: parse error", "", {}},
      {{"-retries=-"}, kError, "invalid value \"-\" for flag -retries: parse error", "", {}},
      {{"-retries=abc"}, kError, "invalid value \"abc\" for flag -retries: parse error", "", {}},
      {{"-retries=３"}, kError, "invalid value \"３\" for flag -retries: parse error", "", {}},
      // Durations.
      {{"-timeout", "5s"}, kOk, "", "timeout=5s", {}},
      {{"-timeout=1h30m"}, kOk, "", "timeout=1h30m0s", {}},
      {{"-timeout=-1.5s"}, kOk, "", "timeout=-1.5s", {}},
      {{"-timeout=0"}, kOk, "", "timeout=0s", {}},
      {{"-timeout=250ms"}, kOk, "", "timeout=250ms", {}},
      {{"-timeout=1.5µs"}, kOk, "", "timeout=1.5µs", {}},
      {{"-timeout=2h45m30.5s"}, kOk, "", "timeout=2h45m30.5s", {}},
      {{"-timeout=5"}, kError, "invalid value \"5\" for flag -timeout: parse error", "", {}},
      {{"-timeout=abc"}, kError, "invalid value \"abc\" for flag -timeout: parse error", "", {}},
      {{"-timeout="}, kError, "invalid value \"\" for flag -timeout: parse error", "", {}},
      {{"-timeout=1x"}, kError, "invalid value \"1x\" for flag -timeout: parse error", "", {}},
      {{"-timeout=9999999999h"}, kError, "invalid value \"9999999999h\" for flag -timeout: parse error", "", {}},
      {{"-timeout= 5s"}, kError, "invalid value \" 5s\" for flag -timeout: parse error", "", {}},
      {{"-timeout=5S"}, kError, "invalid value \"5S\" for flag -timeout: parse error", "", {}},
      // Text values are taken as they are, and %q escapes them in diagnostics.
      {{"-level", " WARNING "}, kOk, "", "level=\" WARNING \"", {}},
      {{"-metadata", "{\"a\":1}"}, kOk, "", "metadata=\"{\\\"a\\\":1}\"", {}},
      {{"-retries=\"a\\b\""}, kError, "invalid value \"\\\"a\\\\b\\\"\" for flag -retries: parse error", "", {}},
      {{"-retries=\t\n"}, kError, "invalid value \"\\t\\n\" for flag -retries: parse error", "", {}},
      {{"-retries=\377"}, kError, "invalid value \"\\xff\" for flag -retries: parse error", "", {}},
      {{"-retries=名"}, kError, "invalid value \"名\" for flag -retries: parse error", "", {}},
  };
  // Each case builds its own output, targets and FlagSet, so no case sees state left by another.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(Show(c.args));
    pemblet::cli::Output err;
    SendOptions opts;
    FlagSet fs("send", "用法：pemblet send [选项]", err);
    opts.Define(fs);
    EXPECT_EQ(fs.Parse(c.args), c.outcome);
    // Success writes nothing, help writes the usage alone, and an error writes its diagnostic
    // line, one line break and then the usage.
    switch (c.outcome) {
      case kOk:
        EXPECT_EQ(err.str(), "");
        break;
      case kHelp:
        EXPECT_EQ(err.str(), kSendUsage);
        break;
      case kError:
        EXPECT_EQ(err.str(), c.diagnostic + "\n" + kSendUsage);
        break;
    }
    // Targets are updated as options are read, so after an error they may hold values from options
    // before the failing one; Changed is therefore checked only for kOk and kHelp.
    if (c.outcome != kError) {
      EXPECT_EQ(opts.Changed(), c.changed);
    }
    // Args is checked for every outcome. After an error it holds the arguments not yet consumed.
    EXPECT_EQ(fs.Args(), c.rest);
  }
}

// Define alone sets every target to its default, before any Parse runs.
TEST(FlagSetParse, DefiningSetsTheTargetsToTheirDefaults) {
  pemblet::cli::Output err;
  SendOptions opts;
  FlagSet fs("send", "用法：pemblet send [选项]", err);
  opts.Define(fs);
  EXPECT_EQ(opts.api_url, "https://api.peibulie.com");
  EXPECT_EQ(opts.level, "info");
  EXPECT_EQ(opts.retries, 3);
  EXPECT_EQ(opts.timeout, 10 * base::kSecond);
  EXPECT_FALSE(opts.json);
}

// PrintUsage is expected to write the constructor's usage line, a line break and then the listing.
TEST(FlagSetListing, SendUsage) {
  pemblet::cli::Output err;
  SendOptions opts;
  FlagSet fs("send", "用法：pemblet send [选项]", err);
  opts.Define(fs);
  fs.PrintUsage();
  EXPECT_EQ(err.str(), kSendUsage);

  // A second set with its own stream checks that PrintDefaults writes only the listing: the usage
  // line plus that listing must give kSendUsage again. Define resets opts to the defaults once
  // more, which this test does not depend on.
  pemblet::cli::Output listing;
  FlagSet alone("send", "用法：pemblet send [选项]", listing);
  opts.Define(alone);
  alone.PrintDefaults();
  EXPECT_EQ("用法：pemblet send [选项]\n" + listing.str(), kSendUsage);
}

// Listings for option sets defined by a function, compared byte for byte.
struct ListingCase {
  const char* what;
  void (*define)(FlagSet& fs);
  const char* listing;
};

// Targets for the listing cases; their values do not matter here.
std::string s_target;
int64_t i_target;
bool b_target;
base::Duration d_target;

// Each case defines options through a function and compares PrintDefaults' output. The usage line
// "用法" passed below never appears in these listings.
TEST(FlagSetListing, Table) {
  const ListingCase cases[] = {
      {"defaults shown only when not the zero value, strings quoted",
       [](FlagSet& fs) {
         // An empty string default is a zero value, so no "(default …)" is printed.
         fs.String("s0", &s_target, "", "空文本");
         // The default is printed quoted, with the quote, tab, backslash and invalid byte escaped
         // and é kept as it is.
         fs.String("s1", &s_target, "a\"b\t\\é\xff", "带转义");
         // A single space is not the zero value, so it is shown, quoted.
         fs.String("s2", &s_target, " ", "空格");
         fs.Int("i0", &i_target, 0, "零");
         fs.Int("i1", &i_target, -1, "负数");
         fs.Int("i2", &i_target, 9223372036854775807, "最大");
         fs.Bool("b0", &b_target, false, "假");
         // Only the true default is shown for booleans; false counts as zero.
         fs.Bool("b1", &b_target, true, "真");
         // A zero duration is left out, while 90 seconds shows as 1m30s and 6 hours as 6h0m0s.
         fs.Duration("d0", &d_target, base::Duration::zero(), "零时长");
         fs.Duration("d1", &d_target, 90 * base::kSecond, "九十秒");
         fs.Duration("d2", &d_target, -1500 * base::kMillisecond, "负时长");
         fs.Duration("d3", &d_target, 6 * base::kHour, "六小时");
         fs.Duration("d4", &d_target, 250 * base::kMillisecond, "毫秒");
       },
       "  -b0\n    \t假\n  -b1\n    \t真 (default true)\n  -d0 duration\n    \t零时长\n"
       "  -d1 duration\n    \t九十秒 (default 1m30s)\n  -d2 duration\n    \t负时长 (default -1.5s)\n"
       "  -d3 duration\n    \t六小时 (default 6h0m0s)\n  -d4 duration\n    \t毫秒 (default 250ms)\n"
       "  -i0 int\n    \t零\n  -i1 int\n    \t负数 (default -1)\n"
       "  -i2 int\n    \t最大 (default 9223372036854775807)\n  -s0 string\n    \t空文本\n"
       "  -s1 string\n    \t带转义 (default \"a\\\"b\\t\\\\é\\xff\")\n"
       "  -s2 string\n    \t空格 (default \" \")\n"},
      {"names sorted in byte order",
       [](FlagSet& fs) {
         // Byte order puts upper case before lower case, and '-' (0x2D) before '_' (0x5F) before
         // letters, giving a, a-b, a_b, ab. é's UTF-8 bytes are above every ASCII byte, so it
         // comes last. One-byte names such as B put a tab and the help on the same line; the
         // two-byte é gets the indented next line instead.
         for (const char* n : {"b", "é", "ab", "a-b", "a", "B", "a_b", "Z"}) {
           fs.Bool(n, &b_target, false, n);
         }
       },
       "  -B\tB\n  -Z\tZ\n  -a\ta\n  -a-b\n    \ta-b\n  -a_b\n    \ta_b\n  -ab\n    \tab\n"
       "  -b\tb\n  -é\n    \té\n"},
      {"one-letter booleans, back-quoted kind names, multi-line help",
       [](FlagSet& fs) {
         // A one-letter boolean name puts a tab and the help on the name's line: "  -v\t详细输出".
         fs.Bool("v", &b_target, false, "详细输出");
         fs.String("o", &s_target, "", "输出文件");
         fs.Bool("é", &b_target, false, "非 ASCII");
         // A back-quoted word in the help becomes the kind name shown after the option name, and
         // the back quotes are dropped from the help text.
         fs.String("config", &s_target, "a.json", "读取 `FILE` 中的配置");
         // A single unmatched back quote is left in the help, and the boolean keeps its empty
         // kind.
         fs.Bool("quiet", &b_target, false, "只有一个 ` 反引号");
         // Each line break in the help is followed by the "    \t" indent, so every help line
         // lines up.
         fs.Int("n", &i_target, 2, "第一行\n第二行");
         // An empty back-quoted name leaves empty help after the tab: "  -q\t".
         fs.Bool("q", &b_target, false, "``");
       },
       "  -config FILE\n    \t读取 FILE 中的配置 (default \"a.json\")\n"
       "  -n int\n    \t第一行\n    \t第二行 (default 2)\n  -o string\n    \t输出文件\n"
       "  -q\t\n  -quiet\n    \t只有一个 ` 反引号\n  -v\t详细输出\n  -é\n    \t非 ASCII\n"},
  };
  // Every case uses a fresh set and stream, so the defined options never pile up across cases.
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.what);
    pemblet::cli::Output err;
    FlagSet fs("x", "用法", err);
    c.define(fs);
    fs.PrintDefaults();
    EXPECT_EQ(err.str(), c.listing);
  }
}

// The standard heading, kept by the config command's validate step.
TEST(FlagSetUsage, StandardHeading) {
  // The single option's listing shared by both cases below.
  const char kListing[] = "  -config string\n    \t监控配置文件 (default \"pemblet-agent.json\")\n";
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string err;
  } cases[] = {
      {{"-h"}, kHelp, std::string("Usage of config validate:\n") + kListing},
      {{"-config"},
       kError,
       std::string("flag needs an argument: -config\nUsage of config validate:\n") + kListing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    pemblet::cli::Output err;
    std::string config;
    // The two-argument constructor gives the heading "Usage of config validate:" in place of a
    // custom usage line, for help and for errors alike.
    FlagSet fs("config validate", err);
    fs.String("config", &config, "pemblet-agent.json", "监控配置文件");
    EXPECT_EQ(fs.Parse(c.args), c.outcome);
    EXPECT_EQ(err.str(), c.err);
  }

  pemblet::cli::Output err;
  bool json = false;
  // With an empty name, the heading is "Usage:" alone.
  FlagSet unnamed("", err);
  unnamed.Bool("json", &json, false, "输出 JSON");
  EXPECT_EQ(unnamed.Parse({"-x"}), kError);
  EXPECT_EQ(err.str(), "flag provided but not defined: -x\nUsage:\n  -json\n    \t输出 JSON\n");
}

// -h and -help are help requests only while no option has that name.
TEST(FlagSetParse, DefinedHelpNameIsAnOrdinaryOption) {
  pemblet::cli::Output err;
  bool h = false;
  FlagSet fs("t", err);
  fs.Bool("h", &h, false, "h");
  // The defined -h is an ordinary boolean and sets h, while -help, not being defined, is still a
  // help request. The stream therefore holds only the usage, with -h listed on one line because
  // its name is one letter.
  EXPECT_EQ(fs.Parse({"-h", "-help"}), kHelp);
  EXPECT_TRUE(h);
  EXPECT_EQ(err.str(), "Usage of t:\n  -h\th\n");
}

// A set may be parsed again; each Parse starts from the arguments it gets,
// while the targets keep what earlier parses stored.
TEST(FlagSetParse, ParseAgain) {
  pemblet::cli::Output err;
  SendOptions opts;
  FlagSet fs("send", "用法：pemblet send [选项]", err);
  opts.Define(fs);
  // "word" stops parsing and is left as the only positional argument.
  EXPECT_EQ(fs.Parse({"-title", "a", "word"}), kOk);
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"word"});
  // This Parse starts again from its own arguments, so Args is now empty.
  EXPECT_EQ(fs.Parse({"-json"}), kOk);
  EXPECT_TRUE(fs.Args().empty());
  // title from the first Parse and json from the second are both still set, since the targets are
  // never reset between parses.
  EXPECT_EQ(opts.Changed(), "json=true title=\"a\"");
}

}  // namespace
}  // namespace pemblet::cli
