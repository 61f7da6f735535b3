#include "standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "port/port.h"

#ifndef STANDIN_DEFAULT_KEY_PREFIX
// A build can set another default prefix by defining this macro.
#define STANDIN_DEFAULT_KEY_PREFIX "pbl_live"
#endif

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMessagesPath = "/ingest/v1/messages";
constexpr std::string_view kHealthPath = "/healthz";
constexpr std::size_t kMaxIdempotencyKey = 200;
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxBody = 10000;
// Caps each write to a data sink and sizes ServeFile's stack buffer.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kWorkerThreads = 16;

std::string Hex(std::uint64_t v, int digits) {
  std::string out;
  base::AppendHex(out, v, digits);
  return out;
}

// RFC 3339 with whole seconds and the local zone's offset ("Z" for zero).
std::string Rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  long off = 0;
  // When the local time cannot be had, UTC is used and off stays 0, so the text ends in "Z".
  if (!port::LocalTime(now, &tm, &off)) gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    // For example off = 19800 gives "+05:30" (19800 / 3600 = 5, 1800 / 60 = 30), and off = -18000
    // gives "-05:00".
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

// Code points of valid UTF-8 text (the JSON parser has checked it).
std::size_t CodePoints(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    // Counts every byte that is not a continuation byte (10xxxxxx): "é", bytes 0xC3 0xA9, counts
    // as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsAccount(std::string_view s) {
  // Ten digits with a nonzero first one: "1234567890" passes, "0123456789" and "123456789" do not.
  if (s.size() != 10 || s[0] < '1' || s[0] > '9') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLevel(std::string_view s) {
  return s == "info" || s == "success" || s == "warning" || s == "error";
}

std::string ErrorBody(std::string_view code, std::string_view message) {
  Json j;
  j["error"]["code"] = code;
  j["error"]["message"] = message;
  // Compact output; invalid UTF-8 in the texts is replaced rather than raising an exception.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Checks a message body; returns an empty text when it is acceptable, else
// what is wrong with it.
std::string ValidateMessage(const Json& msg) {
  if (!msg.is_object()) return "request body must be a JSON object";
  // Yields the field's string, or nullptr when the field is absent or not a string, so a wrong
  // type fails the same check as a missing field.
  auto text = [&](const char* name) -> const std::string* {
    auto it = msg.find(name);
    if (it == msg.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  const std::string* account = text("recipient_account");
  if (account == nullptr || !IsAccount(*account)) {
    return "recipient_account must be 10 digits, the first not 0";
  }
  const std::string* title = text("title");
  // The limits count code points, not bytes.
  if (title == nullptr || title->empty() || CodePoints(*title) > kMaxTitle) {
    return "title must contain 1 to 200 characters";
  }
  const std::string* body = text("body");
  if (body == nullptr || body->empty() || CodePoints(*body) > kMaxBody) {
    return "body must contain 1 to 10000 characters";
  }
  // level and metadata are optional and checked only when present.
  if (auto it = msg.find("level"); it != msg.end()) {
    if (!it->is_string() || !IsLevel(it->get_ref<const std::string&>())) {
      return "level must be info, success, warning, or error";
    }
  }
  if (auto it = msg.find("metadata"); it != msg.end() && !it->is_object()) {
    return "metadata must be a JSON object";
  }
  return {};
}

}  // namespace

std::string DefaultKeyPrefix() { return STANDIN_DEFAULT_KEY_PREFIX; }

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  std::string h(host);
  in_addr addr{};
  if (inet_pton(AF_INET, h.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return std::nullopt;
}

struct Server::State {
  Options options;
  // Also holds an httplib::SSLServer when a certificate is given.
  std::unique_ptr<httplib::Server> server;  // plain or TLS
  std::thread listener;
  bool ok = false;
  std::string bind_error;
  int port = 0;
  // Set by the socket-options callback while binding, read once the bind succeeds.
  int listen_fd = -1;  // the listening socket, once bound

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  bool stopped = false;
  bool listen_done = false;
  // Replies queued by Script, taken from the front by Handle, one per request.
  std::deque<Reply> script;
  std::vector<Request> requests;
  std::vector<std::string> messages;
  // (API key, idempotency key) -> message id
  std::map<std::pair<std::string, std::string>, std::string> accepted;
  std::mt19937_64 rng{std::random_device{}()};
  // A random value per server, so request ids from different servers differ even when their
  // counters match.
  std::uint32_t tag = 0;
  std::uint64_t reply_count = 0;

  std::mutex out_mu;

  std::string NextRequestID() {
    std::lock_guard<std::mutex> lock(mu);
    // The server's tag followed by a per-server counter that rises by one for each id handed out.
    return "req_" + Hex(tag, 8) + Hex(++reply_count, 8);
  }

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Default(const httplib::Request& req, httplib::Response& res);
  void Ingest(const httplib::Request& req, httplib::Response& res);
  bool ServeFile(const httplib::Request& req, httplib::Response& res);
  void Send(httplib::Response& res, const Reply& reply);
  void Print(const Json& line);
};

void Server::State::Send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  std::string content_type = "application/json";
  bool has_request_id = false;
  // A Content-Type in the reply replaces the default instead of being sent twice; any other header
  // is passed on.
  for (const auto& [k, v] : reply.headers) {
    if (base::EqualFoldAscii(k, "Content-Type")) {
      content_type = v;
      continue;
    }
    if (base::EqualFoldAscii(k, "X-Request-ID")) has_request_id = true;
    res.set_header(k, v);
  }
  if (!has_request_id) res.set_header("X-Request-ID", NextRequestID());

  // An empty body without drop sends only the headers.
  if (reply.body.empty() && !reply.drop) {
    res.set_header("Content-Type", content_type);
    return;
  }
  // A content provider with a known length is written as is: the library
  // compresses only plain bodies and chunked providers.
  auto data = std::make_shared<const std::string>(reply.body);
  // For drop, the full length is announced but only half is written: a 10-byte body announces 10,
  // writes 5, and the provider's false at offset 5 closes the connection short. An empty body
  // announces 1 so the client still sees a truncated reply.
  std::size_t announced = std::max<std::size_t>(data->size(), 1);
  std::size_t limit = reply.drop ? data->size() / 2 : data->size();
  res.set_content_provider(
      announced, content_type,
      [data, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= limit) return false;  // drop: the connection closes
        // Never past the cut-off, and no more than one chunk per call.
        std::size_t n = std::min({length, limit - offset, kWriteChunk});
        return sink.write(data->data() + offset, n);
      });
}

void Server::State::Print(const Json& line) {
  // Recorded under mu before any stream write, so Messages() holds every line even without an
  // output stream.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> lock(mu);
    messages.push_back(text);
  }
  if (options.messages == nullptr) return;
  // A separate lock keeps a slow stream from holding mu, which request handling and the test
  // accessors need.
  std::lock_guard<std::mutex> lock(out_mu);
  *options.messages << text << '\n';
  options.messages->flush();
}

void Server::State::Handle(const httplib::Request& req, httplib::Response& res) {
  Request record;
  record.method = req.method;
  // The target keeps the query string; the path alone is the fallback.
  record.path = req.target.empty() ? req.path : req.target;
  record.body = req.body;
  record.received = std::chrono::steady_clock::now();
  for (const auto& [k, v] : req.headers) record.headers.emplace_back(k, v);

  std::optional<Reply> scripted;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Recorded before a reply is chosen, so a request counts for WaitForRequests even while its
    // scripted delay runs.
    requests.push_back(std::move(record));
    if (!script.empty()) {
      scripted = std::move(script.front());
      script.pop_front();
    }
  }
  cv.notify_all();

  if (!scripted) {
    Default(req, res);
    return;
  }
  if (scripted->delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mu);
    // Stop sets stopping and notifies, which ends this wait before the delay runs out.
    cv.wait_for(lock, scripted->delay, [this] { return stopping; });
  }
  Send(res, *scripted);
}

bool Server::State::ServeFile(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  const std::string_view path = req.path;
  for (const auto& [prefix, folder] : options.files) {
    // The path must begin with the prefix; an empty prefix matches nothing.
    if (prefix.empty() || path.substr(0, prefix.size()) != prefix) continue;
    const std::string name(path.substr(prefix.size()));
    // An empty name or one with "/" is refused, so only files directly in the folder are served:
    // "/downloads/pemblet/latest/sub/x" gets 404.
    const int fd = name.empty() || name.find('/') != std::string::npos
                       ? -1
                       : ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A directory or any other non-regular file also gets 404.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      return true;
    }
    // Streamed from disk: a large file is never held in memory.
    res.status = 200;
    res.set_header("X-Request-ID", NextRequestID());
    res.set_content_provider(
        static_cast<std::size_t>(st.st_size), "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buf[kWriteChunk];
          // pread reads at the given offset, leaving the shared file position alone; a read of
          // zero or an error returns false and ends the reply.
          const ssize_t n = ::pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buf, static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
    return true;
  }
  return false;
}

void Server::State::Default(const httplib::Request& req, httplib::Response& res) {
  // Files are looked up before the service's endpoints.
  if (ServeFile(req, res)) return;
  auto refuse = [&](int status, std::string_view code, std::string_view message) {
    Send(res, Reply{status, ErrorBody(code, message), {}, {}, false});
  };
  // HEAD counts as GET here, as in ServeFile.
  bool is_get = req.method == "GET" || req.method == "HEAD";
  if (req.path == kHealthPath) {
    if (!is_get) {
      refuse(405, "method_not_allowed", "use GET");
      return;
    }
    Send(res, Reply{200, R"({"status":"ok"})", {}, {}, false});
    return;
  }
  if (req.path == kMessagesPath) {
    if (req.method != "POST") {
      refuse(405, "method_not_allowed", "use POST");
      return;
    }
    Ingest(req, res);
    return;
  }
  refuse(404, "not_found", "no such endpoint");
}

void Server::State::Ingest(const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&](int status, std::string_view code, std::string_view message) {
    Send(res, Reply{status, ErrorBody(code, message), {}, {}, false});
  };
  const std::string& prefix = options.key_prefix;
  std::string key = req.get_header_value("X-API-Key");
  // The key must start with the prefix and have at least one byte more: with prefix "pbl_live",
  // "pbl_live" is refused and "pbl_live_x" passes.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) {
    refuse(401, "unauthorized", "missing or malformed API key");
    return;
  }
  std::string idempotency_key = req.get_header_value("X-Idempotency-Key");
  // The limit is in bytes, unlike the title and body limits.
  if (idempotency_key.empty() || idempotency_key.size() > kMaxIdempotencyKey) {
    refuse(400, "invalid_request", "X-Idempotency-Key must contain 1 to 200 bytes");
    return;
  }
  // With exceptions off, a parse error yields a discarded value rather than throwing.
  Json msg = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) {
    refuse(400, "invalid_request", "request body is not valid JSON");
    return;
  }
  if (std::string problem = ValidateMessage(msg); !problem.empty()) {
    refuse(400, "invalid_request", problem);
    return;
  }

  std::string message_id;
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    // try_emplace inserts an empty id only for a new pair; the same idempotency key under another
    // API key is a separate message.
    auto [it, inserted] = accepted.try_emplace({key, idempotency_key});
    if (inserted) {
      it->second = "msg_" + Hex(rng(), 16);
    }
    message_id = it->second;
    duplicate = !inserted;
  }

  if (!duplicate) {
    Json line;
    line["received_at"] = Rfc3339Now();
    line["message_id"] = message_id;
    line["idempotency_key"] = idempotency_key;
    line["recipient_account"] = msg["recipient_account"];
    line["title"] = msg["title"];
    line["body"] = msg["body"];
    auto level = msg.find("level");
    // A message without a level is printed as "info".
    line["level"] = level != msg.end() ? *level : Json("info");
    if (auto meta = msg.find("metadata"); meta != msg.end()) line["metadata"] = *meta;
    Print(line);
  }

  Json reply;
  reply["data"]["message_id"] = message_id;
  reply["data"]["duplicate"] = duplicate;
  Send(res, Reply{200, reply.dump(), {}, {}, false});
}

Server::Server() : Server(Options{}) {}

Server::Server(Options options) : state_(std::make_shared<State>()) {
  State& st = *state_;
  st.options = std::move(options);
  // The tag comes from the same generator as the message ids.
  st.tag = static_cast<std::uint32_t>(st.rng());

  if (!IsLoopbackHost(st.options.host)) {
    st.bind_error = "refusing to serve on a non-loopback host";
    return;
  }
  if (st.options.port < 0 || st.options.port > 65535) {
    st.bind_error = "port out of range";
    return;
  }

  // Both files or neither.
  if (st.options.cert_file.empty() != st.options.key_file.empty()) {
    st.bind_error = "a certificate needs its key, and a key its certificate";
    return;
  }
  if (st.options.cert_file.empty()) {
    st.server = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(st.options.cert_file.c_str(),
                                                    st.options.key_file.c_str());
    if (!tls->is_valid()) {
      st.bind_error = "cannot load the certificate or key";
      return;
    }
    st.server = std::move(tls);
  }
  httplib::Server& http = *st.server;
  // One request per connection, so that stopping never waits for an idle
  // keep-alive connection.
  http.set_keep_alive_max_count(1);
  http.set_keep_alive_timeout(2);
  // Each server gets its own pool of sixteen workers.
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // The HTTP library listens with a backlog of 5: a client opening a hundred
  // connections at once would see most of them wait for a SYN resent after
  // 1 s or more. The socket is noted here and listened on again once bound,
  // with the system's largest backlog.
  // SO_REUSEADDR alone, not the library's SO_REUSEPORT: binding an address
  // and port that another server (another test process) listens on must
  // fail, not share its connections.
  http.set_socket_options([&st](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    st.listen_fd = sock;
  });
  auto handler = [&st](const httplib::Request& req, httplib::Response& res) {
    st.Handle(req, res);
  };
  // Every method and path goes to Handle, so scripted replies apply to any request and every
  // request is recorded.
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Patch(".*", handler);
  http.Delete(".*", handler);
  http.Options(".*", handler);
  // Errors that the HTTP library raises itself (a malformed request, an
  // unknown method) get the service's error reply too.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [&st](const httplib::Request&, httplib::Response& res) {
        // Replies built by Send already carry an X-Request-ID and pass unchanged; any other error
        // status, such as ServeFile's bare 404, gets the generic error body and an id.
        if (res.has_header("X-Request-ID")) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("X-Request-ID", st.NextRequestID());
        res.set_content(ErrorBody("bad_request", "request refused"), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));

  if (st.options.port == 0) {
    // The chosen port, or a value of zero or less when binding fails.
    st.port = http.bind_to_any_port(st.options.host);
    if (st.port <= 0) {
      st.bind_error = "cannot bind " + st.options.host;
      return;
    }
  } else {
    if (!http.bind_to_port(st.options.host, st.options.port)) {
      st.bind_error = "cannot bind " + st.options.host + ":" + std::to_string(st.options.port);
      return;
    }
    st.port = st.options.port;
  }
  // Listening again on the bound socket raises its backlog to SOMAXCONN.
  if (st.listen_fd >= 0) ::listen(st.listen_fd, SOMAXCONN);

  // The listener and its workers run with SIGPIPE blocked: a peer that goes
  // away mid-reply must not end the process.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  // New threads inherit the creating thread's signal mask, so SIGPIPE is blocked just around the
  // spawn and the caller's mask restored after.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // The thread holds its own shared_ptr copy of the state.
  st.listener = std::thread([state = state_] {
    state->server->listen_after_bind();
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->listen_done = true;
    }
    state->cv.notify_all();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // The socket already listens; wait until the accept loop runs so that
  // Stop() can always end it.
  std::unique_lock<std::mutex> lock(st.mu);
  // Polls every millisecond until the accept loop runs or the listener has already returned.
  while (!http.is_running() && !st.listen_done) {
    st.cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  // If listen_after_bind returned before the loop was seen running, the server is not usable.
  st.ok = !st.listen_done;
  if (!st.ok) st.bind_error = "listener ended at once";
}

Server::~Server() { Stop(); }

bool Server::Ok() const { return state_->ok; }
const std::string& Server::BindError() const { return state_->bind_error; }
int Server::Port() const { return state_->port; }

std::string Server::URL() const {
  const std::string& host = state_->options.host;
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const char* scheme = state_->options.cert_file.empty() ? "http://" : "https://";
  return scheme + h + ":" + std::to_string(state_->port);
}

void Server::Script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (auto& r : replies) state_->script.push_back(std::move(r));
}

std::vector<Request> Server::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::vector<std::string> Server::Messages() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->messages;
}

bool Server::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  // False when `limit` passes with fewer than `count` requests recorded.
  return state_->cv.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

void Server::Stop() {
  State& st = *state_;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    // stopped makes a second call, such as the destructor's after an explicit Stop, return at
    // once.
    if (st.stopped) return;
    st.stopped = true;
    st.stopping = true;
  }
  st.cv.notify_all();
  // server is null when the constructor gave up before creating it.
  if (st.server) st.server->stop();
  if (st.listener.joinable()) st.listener.join();
}

}  // namespace standin
