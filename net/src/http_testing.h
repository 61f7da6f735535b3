// The loopback server and shorthands that the HTTP client's tests share:
// an httplib server with echo, redirect, chain and byte routes, what its
// echo saw, and requests in a line. The server runs on a thread of its own
// from construction to destruction; the rest are plain values.
#pragma once

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "net/http.h"

namespace base::http {

// An httplib server on 127.0.0.1 with a few routes:
//   /echo            answers with a JSON account of the request
//   /redirect/<code> answers <code> with Location taken from ?to=
//   /chain/<n>       redirects to /chain/<n-1> until /chain/0 answers 200
//   /bytes/<n>       answers n bytes
// It serves on threads of its own from construction until destruction; its
// accessors are safe from any thread.
class TestServer {
 public:
  TestServer() : TestServer(std::make_unique<httplib::Server>()) {}
  explicit TestServer(std::unique_ptr<httplib::Server> svr, std::string scheme = "http")
      : svr_(std::move(svr)), scheme_(std::move(scheme)) {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
          continue;
        }
        headers.push_back({ToLowerAscii(name), value});
      }
      nlohmann::json out = {{"method", req.method}, {"path", req.path}, {"body", req.body},
                  {"headers", headers}};
      res.set_header("X-Served-By", "echo");
      res.set_content(out.dump(), "application/json");
    };
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (req.has_param("to")) res.set_header("Location", req.get_param_value("to"));
      res.set_header("X-Hop", "redirect");
      res.set_content("moved", "text/plain");
    };
    for (const char* path : {"/echo", "/echo/.*"}) {
      svr_->Get(path, echo).Post(path, echo).Put(path, echo).Patch(path, echo).Delete(path, echo);
    }
    svr_->Get(R"(/redirect/(\d+))", redirect)
        .Post(R"(/redirect/(\d+))", redirect)
        .Put(R"(/redirect/(\d+))", redirect);
    svr_->Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end of chain", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/chain/" + std::to_string(n - 1));
    });
    svr_->Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const size_t n = std::stoul(req.matches[1]);
      std::string body(n, 'x');
      for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
      res.set_content(body, "application/octet-stream");
    });
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
  }
  ~TestServer() {
    svr_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  std::string URL(std::string_view path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::unique_ptr<httplib::Server> svr_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// What /echo saw. A plain value.
struct Echo {
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  bool Has(std::string_view name) const { return Value(name).has_value(); }
  std::optional<std::string> Value(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

inline Echo ParseEcho(const Response& resp) {
  Echo e;
  const nlohmann::json j = nlohmann::json::parse(resp.body, nullptr, false);
  if (!j.is_object()) {
    ADD_FAILURE() << "not an echo: " << resp.body;
    return e;
  }
  e.method = j.value("method", "");
  e.path = j.value("path", "");
  e.body = j.value("body", "");
  for (const auto& h : j["headers"]) e.headers.emplace_back(h[0], h[1]);
  return e;
}

inline std::shared_ptr<const std::string> Body(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

inline Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

}  // namespace base::http
