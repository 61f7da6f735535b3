/*
 * Runs a cpp-httplib server on a background thread. Its one handler records every GET, then
 * answers it from a per-name override table or by streaming a regular file of the folder. The
 * constructor binds and starts the thread, and the destructor stops the server and joins it. The
 * handler touches the override table and the request log only under the mutex, which Override,
 * ClearOverrides and Requests take as well.
 */
#include "update/testing/release_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

namespace pemblet::update::testing {

namespace {
// Compared using sizeof kPrefix - 1, its length without the terminating NUL: for
// "/downloads/pemblet/latest/version.txt" the name left is "version.txt".
constexpr char kPrefix[] = "/downloads/pemblet/latest/";
}

// Held by a shared_ptr so that the handler can capture a raw pointer to it; that pointer stays
// valid because the destructor joins the server thread before State is freed.
struct ReleaseChannel::State {
  std::string folder;
  httplib::Server server;
  std::thread thread;
  int port = -1;
  mutable std::mutex mu;
  std::map<std::string, Reply> overrides;
  std::vector<Seen> seen;
};

ReleaseChannel::ReleaseChannel(std::string folder, int port) : state_(std::make_shared<State>()) {
  State* s = state_.get();
  s->folder = std::move(folder);
  s->server.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(s->mu);
      // Recorded before any check, so Requests also lists the paths that are answered 404.
      s->seen.push_back({req.path, req.get_header_value("User-Agent")});
    }
    const std::string_view path = req.path;
    if (path.substr(0, sizeof kPrefix - 1) != kPrefix) {
      res.status = 404;
      return;
    }
    const std::string name(path.substr(sizeof kPrefix - 1));
    {
      std::lock_guard lock(s->mu);
      // Overrides are looked up before the name check below, so an override can answer a name that
      // the folder rule would refuse.
      if (auto it = s->overrides.find(name); it != s->overrides.end()) {
        res.status = it->second.status;
        if (!it->second.location.empty()) res.set_header("Location", it->second.location);
        if (!it->second.body.empty()) res.set_content(it->second.body, "text/plain");
        return;
      }
    }
    // An empty name and any name with a slash are refused, so only files directly in the folder
    // are served.
    if (name.empty() || name.find('/') != std::string::npos) {
      res.status = 404;
      return;
    }
    const int fd = ::open((s->folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Directories and other files that are not regular get 404; a descriptor that was opened is
    // closed first.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      return;
    }
    res.status = 200;
    // From here the provider owns fd. Each call reads at most 64 KiB with pread at the requested
    // offset and ends the stream on end of file or error; the release callback closes fd once the
    // response is done.
    res.set_content_provider(
        static_cast<size_t>(st.st_size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          const size_t want = std::min(length, sizeof buf);
          const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buf, static_cast<size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  // With port 0, bind_to_any_port picks a free port or returns -1; a fixed port is kept only if
  // binding succeeds, and otherwise becomes -1, which Ok reports as false.
  s->port = port == 0 ? s->server.bind_to_any_port("127.0.0.1")
                      : (s->server.bind_to_port("127.0.0.1", port) ? port : -1);
  // No thread starts when binding failed, so the destructor and Wait then have nothing to join.
  if (s->port > 0) s->thread = std::thread([s] { s->server.listen_after_bind(); });
}

ReleaseChannel::~ReleaseChannel() {
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool ReleaseChannel::Ok() const { return state_->port > 0; }
int ReleaseChannel::Port() const { return state_->port; }
std::string ReleaseChannel::Origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}
std::string ReleaseChannel::BaseURL() const { return Origin() + "/downloads/pemblet/latest"; }

void ReleaseChannel::Override(const std::string& name, Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->overrides[name] = std::move(reply);
}

void ReleaseChannel::ClearOverrides() {
  std::lock_guard lock(state_->mu);
  state_->overrides.clear();
}

std::vector<ReleaseChannel::Seen> ReleaseChannel::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

void ReleaseChannel::Wait() {
  // Joins the serving thread, so it returns only once listen_after_bind has ended.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace pemblet::update::testing
