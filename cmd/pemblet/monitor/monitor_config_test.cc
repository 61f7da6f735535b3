/*
 * Tests the monitor configuration in three ways. LoadTest writes text to a temporary file and runs
 * the full load: decode, defaults, then validation. Other tests call decodeMonitorConfig alone, or
 * decode and then apply defaults and validate without a file. The last tests cover recipients()
 * and configDuration. Error messages are compared whole, so any change to a message's wording or
 * wrapping has to be matched in these cases.
 */
#include "monitor/monitor_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/temp_files.h"

namespace pemblet::monitor {
namespace {

using base::kHour;
using base::kMinute;
using base::kSecond;

// A file in a fresh directory holding `text`; loads it.
class LoadTest : public ::testing::Test {
 protected:
  base::Result<monitorConfig> Load(const std::string& text) {
    // Every call writes the same file name, so a second Load in one test replaces the file from
    // the first.
    return loadMonitorConfig(dir_.WriteFile("pemblet-agent.json", text));
  }
  // The error text of loading `text`; empty if it loads.
  std::string LoadError(const std::string& text) {
    base::Result<monitorConfig> r = Load(text);
    // The text includes the "读取/解析监控配置失败" prefix that loadMonitorConfig wraps around decode and
    // read errors.
    return r ? std::string() : r.error().Text();
  }
  testkit::TempDir dir_;
};

// A document with one valid check and `root` members added at the front.
std::string WithCheck(const std::string& root) {
  // A non-empty root must end with a comma. The check is a valid http one, so any refusal comes
  // from the root members.
  return "{" + root + R"("checks":[{"name":"web","type":"http","target":"http://127.0.0.1/"}]})";
}

// A document whose one check holds `check` members.
std::string OneCheck(const std::string& check) { return R"({"checks":[{)" + check + "}]}"; }

TEST_F(LoadTest, DefaultsFillZeroFields) {
  // An interval of "0s" counts as zero and takes the 30s default. MaxAge has no default and stays
  // zero.
  base::Result<monitorConfig> c = Load(WithCheck(R"("interval":"0s",)"));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Interval.value, 30 * kSecond);
  EXPECT_EQ(c->FailureThreshold, 2);
  EXPECT_EQ(c->RecoveryThreshold, 1);
  EXPECT_EQ(c->RepeatInterval.value, 6 * kHour);
  ASSERT_EQ(c->Checks.size(), 1u);
  EXPECT_EQ(c->Checks[0].Timeout.value, 5 * kSecond);
  EXPECT_EQ(c->Checks[0].MaxAge.value.count(), 0);
}

TEST_F(LoadTest, ReadsEveryFieldInAnyLetterCase) {
  base::Result<monitorConfig> c = Load(R"({
    "Recipient_Account": "1", "RECIPIENT_ACCOUNTS": ["2", null],
    "Interval": "1m30s", "failure_threshold": 3, "recovery_threshold": -0,
    "repeat_interval": "-1m5s",
    "checks": [{"NAME": " Web ", "type": " HTTP ", "target": "T", "path": "P",
                "timeout": "2s", "expected_status": -204, "max_percent": 85,
                "max_value": 0.5, "min_days": 14, "max_age": "-26h",
                "Target": null}]
  } trailing garbage {)");
  // repeat_interval is negative, so validation refuses; decode alone:
  ASSERT_FALSE(c);
  // Validation gets as far as repeat_interval: the failure threshold is 3, and "-0" reads as
  // integer 0, which takes the default 1. The trailing text after the first value is never parsed.
  EXPECT_EQ(c.error().Text(), "repeat_interval 不能为负数");

  // Decoding alone keeps the raw values: untrimmed name and type, and negative durations.
  base::Result<monitorConfig> d = decodeMonitorConfig(R"({
    "Recipient_Account": "1", "RECIPIENT_ACCOUNTS": ["2", null],
    "Interval": "1m30s", "failure_threshold": 3, "recovery_threshold": -0,
    "repeat_interval": "-1m5s",
    "checks": [{"NAME": " Web ", "type": " HTTP ", "target": "T", "path": "P",
                "timeout": "2s", "expected_status": -204, "max_percent": 85,
                "max_value": 0.5, "min_days": 14, "max_age": "-26h"}]})");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->RecipientAccount, "1");
  // A null list item decodes to an empty string, because DecodeText leaves the item untouched.
  EXPECT_EQ(d->RecipientAccounts, (std::vector<std::string>{"2", ""}));
  EXPECT_EQ(d->Interval.value, 90 * kSecond);
  EXPECT_EQ(d->FailureThreshold, 3);
  EXPECT_EQ(d->RecoveryThreshold, 0);
  EXPECT_EQ(d->RepeatInterval.value, -65 * kSecond);
  const checkConfig& k = d->Checks.at(0);
  EXPECT_EQ(k.Name, " Web ");
  EXPECT_EQ(k.Type, " HTTP ");
  EXPECT_EQ(k.Target, "T");
  EXPECT_EQ(k.Path, "P");
  EXPECT_EQ(k.Timeout.value, 2 * kSecond);
  EXPECT_EQ(k.ExpectedStatus, -204);
  EXPECT_EQ(k.MaxPercent, 85);
  EXPECT_EQ(k.MaxValue, 0.5);
  EXPECT_EQ(k.MinDays, 14);
  EXPECT_EQ(k.MaxAge.value, -26 * kHour);

  // The copy leaves d as decoded, so applying defaults does not affect the checks above.
  monitorConfig defaults = *d;
  applyMonitorDefaults(defaults);
  // The type is trimmed and lower-cased; the name is kept exactly as written.
  EXPECT_EQ(defaults.Checks[0].Type, "http");
  EXPECT_EQ(defaults.Checks[0].Name, " Web ");
  EXPECT_EQ(defaults.RecoveryThreshold, 1);
  EXPECT_EQ(defaults.RepeatInterval.value, -65 * kSecond);  // negative stays
}

// Every member whose key matches the field, exactly or after folding, writes it in document order,
// so the last matching member wins whatever its case. In the fourth case the values go 1s, 2s, 3s.
TEST(DecodeTest, ExactKeyWinsAndTheLaterOfTwoMatchingKeysWins) {
  struct Case {
    std::string doc;
    base::Duration interval;
  };
  const Case cases[] = {
      {R"({"interval":"1s","Interval":"2s"})", 2 * kSecond},
      {R"({"Interval":"2s","interval":"1s"})", 1 * kSecond},
      {R"({"interval":"1s","interval":"3s"})", 3 * kSecond},
      // The first "Interval" is replaced by the later one, which comes
      // after "interval".
      {R"({"Interval":"1s","interval":"2s","Interval":"3s"})", 3 * kSecond},
      {R"({"INTERVAL":"4s"})", 4 * kSecond},
      {"{\"\xC4\xB0nterval\":\"5s\"}", 5 * kSecond},  // dotted capital I
  };
  for (const Case& c : cases) {
    base::Result<monitorConfig> d = decodeMonitorConfig(c.doc);
    ASSERT_TRUE(d) << c.doc << ": " << d.error().Text();
    EXPECT_EQ(d->Interval.value, c.interval) << c.doc;
  }
}

TEST_F(LoadTest, RefusalsCarryTheirMessages) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // A null interval is read as the empty text and fails to parse. 2.0 and 1e2 are not integers and
  // are shown as written, through Place::AsWritten. 9223372036854775808 reads as unsigned, above
  // the int64 range. A wrong kind of record shows only its kind, without its value.
  const Case cases[] = {
      {WithCheck(R"("interval":30,)"),
       "解析监控配置失败: 持续时间必须是字符串，例如 30s、5m 或 2h"},
      {WithCheck(R"("interval":"30 s",)"),
       "解析监控配置失败: 无效持续时间 \"30 s\": time: unknown unit \" s\" in duration \"30 s\""},
      {WithCheck(R"("interval":null,)"),
       "解析监控配置失败: 无效持续时间 \"\": time: invalid duration \"\""},
      {OneCheck(R"("name":"a","type":"file","path":"/","max_age":true)"),
       "解析监控配置失败: 持续时间必须是字符串，例如 30s、5m 或 2h"},
      {WithCheck(R"("bogus":1,)"), "解析监控配置失败: json: unknown field \"bogus\""},
      {OneCheck(R"("name":"a","type":"file","path":"/","Extra":1)"),
       "解析监控配置失败: json: unknown field \"Extra\" in checks[0]"},
      {WithCheck(R"("failure_threshold":"2",)"),
       "解析监控配置失败: json: cannot unmarshal string into field failure_threshold of type "
       "int64"},
      {WithCheck(R"("failure_threshold":2.0,)"),
       "解析监控配置失败: json: cannot unmarshal number 2.0 into field failure_threshold of type "
       "int64"},
      {WithCheck(R"("failure_threshold":1e2,)"),
       "解析监控配置失败: json: cannot unmarshal number 1e2 into field failure_threshold of "
       "type int64"},
      {WithCheck(R"("failure_threshold":9223372036854775808,)"),
       "解析监控配置失败: json: cannot unmarshal number 9223372036854775808 into field "
       "failure_threshold of type int64"},
      {OneCheck(R"("name":"a","type":"memory","max_percent":"90")"),
       "解析监控配置失败: json: cannot unmarshal string into field checks[0].max_percent of "
       "type float64"},
      {WithCheck(R"("recipient_accounts":"1234567890",)"),
       "解析监控配置失败: json: cannot unmarshal string into field recipient_accounts of type "
       "[]string"},
      {WithCheck(R"("recipient_accounts":[1],)"),
       "解析监控配置失败: json: cannot unmarshal number 1 into field recipient_accounts[0] of "
       "type string"},
      {R"({"checks":{}})",
       "解析监控配置失败: json: cannot unmarshal object into field checks of type []checkConfig"},
      {R"({"checks":[1]})",
       "解析监控配置失败: json: cannot unmarshal number into field checks[0] of type "
       "checkConfig"},
      {"[]", "解析监控配置失败: json: cannot unmarshal array into monitorConfig"},
      {"", "解析监控配置失败: unexpected end of JSON input"},
      {"\xEF\xBB\xBF" + WithCheck(""),
       "解析监控配置失败: invalid character '\\ufeff' looking for beginning of value"},
      {"{\"checks\":[", "解析监控配置失败: unexpected end of JSON input"},
  };
  // A document that loaded would give an empty text, so any accidental success fails here.
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.doc), c.error) << c.doc;
}

TEST_F(LoadTest, OnlyTheFirstValueIsRead) {
  // Only the first JSON value is decoded; the second document and the text after it are never
  // read.
  base::Result<monitorConfig> c = Load(WithCheck(R"("interval":"5s",)") + "\n" +
                                       WithCheck(R"("interval":"7s",)") + " not json");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Interval.value, 5 * kSecond);
}

TEST_F(LoadTest, MissingFileAndDirectory) {
  base::Result<monitorConfig> c = loadMonitorConfig(dir_.path() + "/none.json");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "读取监控配置失败: open " + dir_.path() + "/none.json: No such file or directory");
  // The wrapped error still holds the OsError, so callers can test NotExist through Find.
  ASSERT_NE(c.error().Find<base::OsError>(), nullptr);
  EXPECT_TRUE(c.error().Find<base::OsError>()->NotExist());
  base::Result<monitorConfig> d = loadMonitorConfig(dir_.path());
  ASSERT_FALSE(d);
  // Only the wrapper's prefix is compared, not the system's part of the message for a directory.
  EXPECT_EQ(d.error().Text().rfind("读取监控配置失败: ", 0), 0u) << d.error().Text();
}

// The cases follow the order of the checks in validateMonitorConfig. Where a document has two
// problems, the earlier check decides the message.
TEST(ValidateTest, FirstProblemInOrder) {
  struct Case {
    std::string doc;
    std::string error;  // empty: valid
  };
  // Duplicate names are compared exactly, so "web " and "Web" do not clash with "web". The http
  // prefix test is case-sensitive and refuses a leading space. A tcp target needs only some colon,
  // so "a:b:c" passes. A tls target also needs min_days. max_percent must lie in (0, 100].
  const Case cases[] = {
      {WithCheck(R"("interval":"999ms",)"), "interval 不能小于 1s"},
      {WithCheck(R"("interval":"1s",)"), ""},
      {WithCheck(R"("interval":"-1s","failure_threshold":-1,)"), "interval 不能小于 1s"},
      {WithCheck(R"("failure_threshold":-1,)"), "failure_threshold 和 recovery_threshold 必须大于 0"},
      {WithCheck(R"("recovery_threshold":-1,)"), "failure_threshold 和 recovery_threshold 必须大于 0"},
      {WithCheck(R"("repeat_interval":"-1m",)"), "repeat_interval 不能为负数"},
      {R"({"checks":[]})", "至少需要配置一个 checks 项"},
      {R"({})", "至少需要配置一个 checks 项"},
      {R"({"checks":null})", "至少需要配置一个 checks 项"},
      {R"({"checks":[{"name":"  ","type":"ping"}]})", "checks[0].name 不能为空"},
      {R"({"checks":[{"name":"a","type":"load","max_value":1},{"type":"load"}]})",
       "checks[1].name 不能为空"},
      {R"({"checks":[{"name":"web","type":"dns","target":"x"},{"name":"web","type":"x"}]})",
       "检查项名称重复: web"},
      {R"({"checks":[{"name":"web","type":"dns","target":"x"},{"name":"web ","type":"dns","target":"x"}]})",
       ""},
      {R"({"checks":[{"name":"Web","type":"dns","target":"x"},{"name":"web","type":"dns","target":"x"}]})",
       ""},
      {OneCheck(R"("name":"a","type":"ping","timeout":"-1s")"), "检查项 \"a\" 的 timeout 必须大于 0"},
      {OneCheck(R"("name":"a","type":"  ")"), "检查项 \"a\" 缺少 type"},
      {OneCheck(R"("name":"a\"b","type":"ping")"),
       "检查项 \"a\\\"b\" 使用了不支持的类型 \"ping\""},
      {OneCheck(R"("name":"a","type":"Pi\tng")"), "检查项 \"a\" 使用了不支持的类型 \"pi\\tng\""},
      {OneCheck(R"("name":"a","type":"HTTP","target":"https://example.test")"), ""},
      {OneCheck(R"("name":"a","type":"http","target":"HTTPS://example.test")"),
       "检查项 \"a\" 的 target 必须是 HTTP(S) URL"},
      {OneCheck(R"("name":"a","type":"http","target":" https://example.test")"),
       "检查项 \"a\" 的 target 必须是 HTTP(S) URL"},
      {OneCheck(R"("name":"a","type":"tcp","target":"db")"), "检查项 \"a\" 的 target 必须是 host:port"},
      {OneCheck(R"("name":"a","type":"tcp","target":"[::1]:5432")"), ""},
      {OneCheck(R"("name":"a","type":"tcp","target":"a:b:c")"), ""},
      {OneCheck(R"("name":"a","type":"tls","target":"h:443")"),
       "检查项 \"a\" 需要 host:port 和大于 0 的 min_days"},
      {OneCheck(R"("name":"a","type":"tls","target":"h","min_days":1)"),
       "检查项 \"a\" 需要 host:port 和大于 0 的 min_days"},
      {OneCheck(R"("name":"a","type":"tls","target":"h:443","min_days":1)"), ""},
      {OneCheck(R"("name":"a","type":"dns","target":" ")"), "检查项 \"a\" 的 target 不能为空"},
      {OneCheck(R"("name":"a","type":"file","path":"\u3000")"), "检查项 \"a\" 需要 path"},
      {OneCheck(R"("name":"a","type":"file","path":"/x","max_age":"-1h")"), ""},
      {OneCheck(R"("name":"a","type":"disk","path":"/","max_percent":100)"), ""},
      {OneCheck(R"("name":"a","type":"disk","path":"/","max_percent":0)"),
       "检查项 \"a\" 需要 path 和 0-100 的 max_percent"},
      {OneCheck(R"("name":"a","type":"disk","path":"/","max_percent":100.5)"),
       "检查项 \"a\" 需要 path 和 0-100 的 max_percent"},
      {OneCheck(R"("name":"a","type":"disk","max_percent":50)"),
       "检查项 \"a\" 需要 path 和 0-100 的 max_percent"},
      {OneCheck(R"("name":"a","type":"memory")"), "检查项 \"a\" 需要 0-100 的 max_percent"},
      {OneCheck(R"("name":"a","type":"memory","max_percent":90)"), ""},
      {OneCheck(R"("name":"a","type":"load","max_value":0)"), "检查项 \"a\" 需要大于 0 的 max_value"},
      {OneCheck(R"("name":"a","type":"load","max_value":0.1)"), ""},
  };
  for (const Case& c : cases) {
    base::Result<monitorConfig> d = decodeMonitorConfig(c.doc);
    // Every document here decodes, so any difference comes from defaults or validation.
    ASSERT_TRUE(d) << c.doc << ": " << d.error().Text();
    applyMonitorDefaults(*d);
    const base::Error err = validateMonitorConfig(*d);
    // An empty error means success, so valid cases expect "".
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.doc;
  }
}

// recipients() trims each account, drops empty ones and repeats, and keeps the first occurrence in
// order, with RecipientAccount first.
TEST(RecipientsTest, TrimmedDistinctInOrder) {
  struct Case {
    std::string one;
    std::vector<std::string> more;
    std::vector<std::string> want;
  };
  // The last case needs the set's views to point into the combined list rather than into the
  // result, which grows and moves as accounts are added.
  const Case cases[] = {
      {" 1234567890 ", {"1234567890", "", "9876543210 "}, {"1234567890", "9876543210"}},
      {"  ", {}, {}},
      {"", {"b", " a", "b ", "\t", "a"}, {"b", "a"}},
      {"x", {"y"}, {"x", "y"}},
      // Enough long accounts that the result's storage moves while the
      // repeats are still being looked for.
      {"account number 00000001",
       {"account number 00000002", "account number 00000003", "account number 00000004",
        "account number 00000005", "account number 00000001", "account number 00000003"},
       {"account number 00000001", "account number 00000002", "account number 00000003",
        "account number 00000004", "account number 00000005"}},
  };
  for (const Case& c : cases) {
    monitorConfig config;
    config.RecipientAccount = c.one;
    config.RecipientAccounts = c.more;
    EXPECT_EQ(config.recipients(), c.want) << c.one;
  }
}

TEST_F(LoadTest, BlankRecipientStillLoads) {
  // A blank account is not a validation error; it only leaves the recipient list empty.
  base::Result<monitorConfig> c = Load(WithCheck(R"("recipient_account":" ",)"));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->recipients().empty());
}

TEST(ConfigDurationTest, WritesTextForm) {
  // FormatDuration prints hours with their minutes and seconds, and prints seconds alone when the
  // duration is under a minute.
  configDuration d{6 * kHour};
  EXPECT_EQ(d.String(), "6h0m0s");
  EXPECT_EQ((configDuration{30 * kSecond}).String(), "30s");
  configDuration r;
  // A fractional negative text parses: "-1.5m" is -90 seconds, and a bare "0" needs no unit.
  ASSERT_FALSE(r.UnmarshalJSON(base::json::OrderedValue("-1.5m")));
  EXPECT_EQ(r.value, -90 * kSecond);
  ASSERT_FALSE(r.UnmarshalJSON(base::json::OrderedValue("0")));
  EXPECT_EQ(r.value.count(), 0);
  // Any value that is not a string, here an array, gets the fixed message, with no value in it.
  EXPECT_EQ(r.UnmarshalJSON(base::json::OrderedValue::array()).Text(),
            "持续时间必须是字符串，例如 30s、5m 或 2h");
  (void)kMinute;
}

}  // namespace
}  // namespace pemblet::monitor
