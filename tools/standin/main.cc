// pemblet-standin: serves the notification service's API on loopback and
// prints every accepted message as one JSON line on standard output.
//
//   pemblet-standin [--host 127.0.0.1] [--port 8787] [--key-prefix P] [--channel DIR]
//
// --channel serves the folder DIR as the release channel, at
// /downloads/pemblet/latest/ (scripts/release makes such a folder).
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/stop_signals.h"
#include "standin.h"

namespace {

constexpr const char* kUsage =
    "usage: pemblet-standin [--host 127.0.0.1] [--port 8787] [--key-prefix P] [--channel DIR]\n";

struct Args {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string key_prefix = standin::DefaultKeyPrefix();
  std::string channel_dir;
  bool help = false;
};

std::optional<int> ParsePort(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Returns an error text, or nothing when the arguments are usable.
std::optional<std::string> ParseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      args.help = true;
      return std::nullopt;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--host" && name != "--port" && name != "--key-prefix" && name != "--channel") {
      return "unknown argument: " + std::string(arg);
    }
    if (!value) {
      if (i + 1 >= argc) return "missing value for " + std::string(name);
      value = argv[++i];
    }
    if (name == "--host") {
      args.host = std::string(*value);
    } else if (name == "--port") {
      auto port = ParsePort(*value);
      if (!port) return "invalid port: " + std::string(*value);
      args.port = *port;
    } else if (name == "--channel") {
      std::error_code ec;
      if (!std::filesystem::is_directory(std::string(*value), ec)) {
        return "no channel folder " + std::string(*value);
      }
      args.channel_dir = std::string(*value);
    } else {
      if (value->empty()) return "empty key prefix";
      args.key_prefix = std::string(*value);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (auto problem = ParseArgs(argc, argv, args)) {
    std::cerr << "pemblet-standin: " << *problem << '\n' << kUsage;
    return 2;
  }
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!standin::IsLoopbackHost(args.host)) {
    std::cerr << "pemblet-standin: refusing non-loopback host " << args.host << '\n';
    return 2;
  }

  // SIGINT and SIGTERM stop the server in order; they are caught before
  // the server's threads start, which then never see them.
  ::signal(SIGPIPE, SIG_IGN);
  auto stop = base::StopSignals::Catch(base::Context::Background());
  if (!stop.ok()) {
    std::cerr << "pemblet-standin: " << stop.error().Text() << '\n';
    return 1;
  }

  standin::Server::Options options;
  options.host = args.host;
  options.port = args.port;
  options.messages = &std::cout;
  options.key_prefix = args.key_prefix;
  if (!args.channel_dir.empty()) {
    options.files.emplace_back("/downloads/pemblet/latest/", args.channel_dir);
  }
  standin::Server server(options);
  if (!server.Ok()) {
    std::cerr << "pemblet-standin: " << server.BindError() << '\n';
    return 1;
  }
  std::cerr << "pemblet-standin: listening on " << server.URL() << std::endl;

  (*stop)->stop_context().Wait();
  server.Stop();
  std::cout.flush();
  return 0;
}
