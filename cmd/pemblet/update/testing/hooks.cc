// The test hooks of pemblet-update-hooked, read from the environment at
// start-up. This file is linked only into programs built for tests.
//
//   PEMBLET_TEST_UPDATE_BASE_URL  the release channel to use
//   PEMBLET_TEST_KILL_AT          kill the process before this step of the
//                                 install path (see FaultFileSystem)
#include <cstdlib>
#include <string>

#include "update/channel.h"
#include "update/testing/fault_file_system.h"

void pembletMainHook() {
  using namespace pemblet::update;
  if (const char* url = std::getenv("PEMBLET_TEST_UPDATE_BASE_URL")) updateBaseURL = url;
  if (const char* at = std::getenv("PEMBLET_TEST_KILL_AT")) {
    static testing::FaultFileSystem fs;
    fs.kill_at = std::atoi(at);
    setUpdateFileSystem(&fs);
  }
}
