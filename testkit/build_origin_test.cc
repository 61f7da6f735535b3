#include "testkit/build_origin.h"

#include <gtest/gtest.h>

#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace testkit {
namespace {

// `pemblet health` without an address talks to the build's origin: it
// reaches the stand-in, and so does a plain file below a served prefix.
TEST(BuildOrigin, TheExecutableReachesTheStandInAtTheBuildsOrigin) {
  TempDir files;
  files.WriteFile("version.txt", "v9.9.9\n");
  BuildOrigin origin({{"/downloads/pemblet/latest/", files.path()}});
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  Env env = BaseEnv();
  origin.Prepare(env);
  const RunResult r = RunPemblet("health", {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "服务状态：ok\n");
  ASSERT_EQ(origin.Server().Requests().size(), 1u);
  EXPECT_EQ(origin.Server().Requests()[0].path, "/healthz");

  const std::string url = BuildOrigin::Origin() + "/downloads/pemblet/latest/";
  const RunResult got = testkit::Run({"curl", "-sS", "-f", url + "version.txt"}, env, "", 30s);
  if (got.status != 127) {  // curl may be missing
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "v9.9.9\n");
    EXPECT_EQ(testkit::Run({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", url + "gone"}, env, "", 30s).out,
              "404");
  }
}

// Two at once serve different addresses. (A build whose origin is a fixed
// loopback address serves it one test at a time: a second one would wait.)
TEST(BuildOrigin, TwoAtOnceTakeDifferentAddresses) {
  BuildOrigin first;
  ASSERT_TRUE(first.Ok()) << first.Error();
  if (BuildOrigin::Origin().find("//" + first.Address()) != std::string::npos) return;
  BuildOrigin second;
  ASSERT_TRUE(second.Ok()) << second.Error();
  EXPECT_NE(first.Address(), second.Address());
}

}  // namespace
}  // namespace testkit
