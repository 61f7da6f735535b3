// A release channel on loopback for tests and benchmarks: an HTTP server on
// 127.0.0.1 that serves the files of one folder under
// /downloads/pemblet/latest/, streamed from disk (a 128 MiB artefact is
// never held in memory). Single files can be given scripted replies
// instead (a status, a redirect). Safe to use from several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pemblet::update::testing {

class ReleaseChannel {
 public:
  struct Reply {
    int status = 200;
    std::string location;  // sent as Location when not empty
    std::string body;
  };
  struct Seen {
    std::string path;
    std::string user_agent;
  };

  // Serves `folder` on an ephemeral port (or `port`), at once.
  explicit ReleaseChannel(std::string folder, int port = 0);
  ~ReleaseChannel();
  ReleaseChannel(const ReleaseChannel&) = delete;
  ReleaseChannel& operator=(const ReleaseChannel&) = delete;

  bool Ok() const;
  int Port() const;
  // "http://127.0.0.1:<port>"
  std::string Origin() const;
  // Origin() + "/downloads/pemblet/latest"
  std::string BaseURL() const;

  // From now on, requests for `name` (a file name in the channel) get this
  // reply instead of the file.
  void Override(const std::string& name, Reply reply);
  // Every file is served from the folder again.
  void ClearOverrides();
  // Every request received, in order.
  std::vector<Seen> Requests() const;

  // Blocks until the server stops (for the stand-alone program).
  void Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pemblet::update::testing
