// pemblet-update-channel FOLDER [PORT]: serves FOLDER as a release channel
// on 127.0.0.1 and prints its base URL; runs until killed.
#include <cstdio>
#include <cstdlib>

#include "update/testing/release_channel.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pemblet-update-channel FOLDER [PORT]\n");
    return 2;
  }
  pemblet::update::testing::ReleaseChannel channel(argv[1], argc == 3 ? std::atoi(argv[2]) : 0);
  if (!channel.Ok()) {
    std::fprintf(stderr, "pemblet-update-channel: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%s\n", channel.BaseURL().c_str());
  std::fflush(stdout);
  channel.Wait();
  return 0;
}
