/*
 * Checks the channel helpers and the checksum-list reader against tables of inputs, then
 * fetchUpdateText against a loopback release channel. FetchTest serves the files that each test
 * writes into its temporary directory, lets tests override replies per file, and records every
 * request, so the tests can assert bodies, error texts, request paths and the User-Agent sent. A
 * refused port covers transport failures.
 */
#include "update/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "testkit/peers.h"
#include "testkit/temp_files.h"
#include "update/testing/release_channel.h"

namespace pemblet::update {
namespace {

TEST(UpdateBinaryName, SupportedPairsAndTheRest) {
  struct Case {
    const char* os;
    const char* arch;
    const char* want;  // nullptr: no artefact
  };
  // The last row shows the platform match is case-sensitive, and the windows/arm64 row shows that
  // a supported platform and a supported architecture do not make a supported pair.
  const Case cases[] = {
      {"linux", "amd64", "pemblet-linux-amd64"},
      {"linux", "arm64", "pemblet-linux-arm64"},
      {"darwin", "amd64", "pemblet-darwin-amd64"},
      {"darwin", "arm64", "pemblet-darwin-arm64"},
      {"windows", "amd64", "pemblet-windows-amd64.exe"},
      {"windows", "arm64", nullptr},
      {"linux", "386", nullptr},
      {"freebsd", "amd64", nullptr},
      {"Linux", "amd64", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.os) + "/" + c.arch);
    base::Result<std::string> got = updateBinaryName(c.os, c.arch);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(),
                std::string("当前平台暂不支持自动更新：") + c.os + "/" + c.arch);
    }
  }
}

TEST(UpdateBaseURL, BelowTheServiceOrigin) {
  EXPECT_EQ(updateBaseURL("https://api.example.net"),
            "https://api.example.net/downloads/pemblet/latest");
  EXPECT_EQ(updateBaseURL("http://127.0.0.1:8443"), "http://127.0.0.1:8443/downloads/pemblet/latest");
}

TEST(PublishedVersion, Rule) {
  // "vv0.5.0" and "V0.5.0" show that exactly one lower-case 'v' is stripped. "v 0.5.0" is refused
  // because trimming happens before the 'v' goes, leaving a leading space.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"v0.5.0\n", "0.5.0"},
      {"  0.5.0  ", "0.5.0"},
      {"\u3000\t0.5.0\r\n", "0.5.0"},
      {"vv0.5.0", "v0.5.0"},
      {"V0.5.0", "V0.5.0"},
      {"2026-12-17", "2026-12-17"},
      {"1.0.0-rc.1+build", "1.0.0-rc.1+build"},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"v", std::nullopt},
      {" v \n", std::nullopt},
      {"0.5 .0", std::nullopt},
      {"0.5\t.0", std::nullopt},
      {"0.5\r0", std::nullopt},
      {"0/5", std::nullopt},
      {"0\\5", std::nullopt},
      {"v 0.5.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(base::Quote(text));
    EXPECT_EQ(publishedVersion(text), want);
  }
}

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kNotHex = "g123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// 63 digits, one short of a SHA-256.
const std::string kShort = kDigest.substr(0, 63);
const std::string kOther = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

TEST(ChecksumForBinary, Lines) {
  const std::string name = "pemblet-linux-amd64";
  struct Case {
    std::string list;
    std::string want;  // a digest, or the error text
    bool ok;
  };
  // Rows show that the first line naming the artefact decides, even against a later valid line,
  // and that "./", a second '*', a third field or a different case all miss the name. The rows
  // ending in "0" and "00" give 65 and 66 digits.
  const Case cases[] = {
      {kDigest + "  " + name + "\n", kDigest, true},
      {kUpper + "  " + name, kDigest, true},
      {kDigest + " *" + name + "\r\n", kDigest, true},
      {kOther + "  other\n" + kDigest + "\t" + name + "\n", kDigest, true},
      {"\n# comment line\n" + kDigest + "\u3000" + name + "\n", kDigest, true},
      {kOther + "  " + name + "\n" + kDigest + "  " + name + "\n", kOther, true},
      {kDigest + "  " + name + " extra\n", "找不到 " + name + " 的 SHA-256", false},
      {kDigest + "  ./" + name + "\n", "找不到 " + name + " 的 SHA-256", false},
      {kDigest + "  **" + name + "\n", "找不到 " + name + " 的 SHA-256", false},
      {kDigest + "  PEMBLET-LINUX-AMD64\n", "找不到 " + name + " 的 SHA-256", false},
      {"", "找不到 " + name + " 的 SHA-256", false},
      {kShort + "  " + name + "\n" + kDigest + "  " + name + "\n",
       name + " 的 SHA-256 无效", false},
      {kDigest + "0  " + name + "\n", name + " 的 SHA-256 无效", false},
      {kDigest + "00  " + name + "\n", name + " 的 SHA-256 无效", false},
      {kNotHex + "  " + name + "\n", name + " 的 SHA-256 无效", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.list));
    base::Result<std::string> got = checksumForBinary(c.list, name);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(ChecksumForBinary, LineReaderLimit) {
  const std::string name = "pemblet-linux-amd64";
  const std::string line = kDigest + "  " + name + "\n";
  // A line of 65535 bytes and its line feed fits; 65536 bytes do not.
  const std::string fits(65535, 'x');
  EXPECT_TRUE(checksumForBinary(fits + "\n" + line, name).ok());
  // The line is 64 + 2 + 19 + 1 = 86 bytes, and the 65450 unterminated bytes after it make 65536
  // in all. The match returns before that tail is measured.
  EXPECT_TRUE(checksumForBinary(line + std::string(65536 - line.size(), 'x'), name).ok());
  // One unterminated line of 65536 bytes reaches kMaxLine, so no match is possible and the length
  // error is returned.
  base::Result<std::string> got = checksumForBinary(std::string(65536, 'x'), name);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("行过长"), std::string::npos) << got.error().Text();
  // A too-long line before the matching one stops the scan, so the valid line after it is never
  // reached.
  EXPECT_FALSE(checksumForBinary(std::string(65536, 'x') + "\n" + line, name).ok());
}

// fetchUpdateText against a loopback channel.
class FetchTest : public ::testing::Test {
 protected:
  // Declared before channel, so dir exists when channel is built from its path.
  testkit::TempDir dir;
  testing::ReleaseChannel channel{dir.path()};
  base::http::Client client{120 * base::kSecond};

  // Joins the channel's base URL and a file name, as the updater does for version.txt and the
  // checksum list.
  base::Result<std::string> Fetch(const std::string& name, int64_t limit) {
    return fetchUpdateText(base::Context::Background(), client, channel.BaseURL() + "/" + name,
                           limit);
  }
};

TEST_F(FetchTest, BodyReturnedUnchangedWithinTheLimit) {
  ASSERT_TRUE(channel.Ok());
  // Exactly 128 bytes passes a limit of 128, and long.txt's 129 bytes fail it.
  const std::string exact(128, '7');
  dir.WriteFile("version.txt", exact);
  dir.WriteFile("long.txt", exact + "8");
  dir.WriteFile("raw.txt", " v1\xff\r\n");
  base::Result<std::string> got = Fetch("version.txt", 128);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, exact);
  got = Fetch("raw.txt", 128);
  ASSERT_TRUE(got.ok());
  // Leading space, CRLF and a non-UTF-8 byte all come back as sent: trimming and parsing are left
  // to publishedVersion.
  EXPECT_EQ(*got, " v1\xff\r\n");
  got = Fetch("long.txt", 128);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "响应内容过大");
  const auto seen = channel.Requests();
  // The too-large fetch is still one recorded request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/downloads/pemblet/latest/version.txt");
  EXPECT_EQ(seen[0].user_agent, "pemblet-updater/0.4.0");
}

TEST_F(FetchTest, StatusOtherThan200) {
  // 204 carries no body and 404 carries one, yet both give only the status code.
  channel.Override("version.txt", {204});
  channel.Override("gone.txt", {404, "", "not here"});
  channel.Override("moved.txt", {302, "/downloads/pemblet/latest/target.txt"});
  dir.WriteFile("target.txt", "0.9.0\n");
  base::Result<std::string> got = Fetch("version.txt", 128);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "HTTP 204");
  got = Fetch("gone.txt", 128);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "HTTP 404");
  got = Fetch("moved.txt", 128);  // redirects are followed
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "0.9.0\n");
}

TEST(Fetch, TransportFailureUnchanged) {
  base::http::Client client{120 * base::kSecond};
  testkit::RefusedPort refused;
  const std::string url = refused.URL() + "/version.txt";
  base::Result<std::string> got = fetchUpdateText(base::Context::Background(), client, url, 128);
  ASSERT_FALSE(got.ok());
  // The error names the refused host, showing the client's transport error is passed through
  // rather than replaced.
  EXPECT_NE(got.error().Text().find("127.0.0.1"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace pemblet::update
