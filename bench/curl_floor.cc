// The least a process can do for the watch benchmark's HTTP checks, as its
// reference: libcurl initialised, then every second N concurrent GETs of
// one URL on one multi handle, each with a 1 KiB receive buffer and ended
// once the head has arrived, for C cycles. Prints nothing; whoever starts it
// reads its memory and CPU time from /proc. With --stop it stops itself
// (SIGSTOP) after the last cycle, still whole, for them to be read there; a
// SIGCONT lets it end. (A child's rusage is no use for the peak: its
// ru_maxrss counts the parent's image from before the exec.)
//
//   curl_floor URL N C [--stop]
#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The head is all that is judged: the first piece of a body ends the
// transfer, as the HTTP check does.
size_t StopAtBody(char*, size_t, size_t, void*) { return 0; }

void RunCycle(CURLM* multi, const char* url, int n) {
  std::vector<CURL*> easies;
  easies.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    CURL* e = curl_easy_init();
    if (e == nullptr) break;
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &StopAtBody);
    curl_multi_add_handle(multi, e);
    easies.push_back(e);
  }
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  int queued = 0;
  while (curl_multi_info_read(multi, &queued) != nullptr) {
  }
  for (CURL* e : easies) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
}

}  // namespace

// GnuTLS comes with libcurl's dependencies, unused; this hook tells it to
// skip the start-up it would otherwise run from its constructor, as pemblet
// does (exported from the executable, see CMakeLists.txt).
extern "C" int _gnutls_global_init_skip() { return 1; }

int main(int argc, char** argv) {
  const bool stop = argc == 5 && std::string_view(argv[4]) == "--stop";
  if (argc != 4 && !stop) {
    std::fprintf(stderr, "usage: curl_floor URL N CYCLES [--stop]\n");
    return 2;
  }
  const char* url = argv[1];
  const int n = std::atoi(argv[2]);
  const int cycles = std::atoi(argv[3]);
  if (n <= 0 || cycles <= 0) {
    std::fprintf(stderr, "curl_floor: N and CYCLES must be positive\n");
    return 2;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return 1;
  // Like the watch's ticker: one cycle per second from the end of the first.
  std::chrono::steady_clock::time_point next;
  for (int c = 0; c < cycles; ++c) {
    RunCycle(multi, url, n);
    if (c == 0) next = std::chrono::steady_clock::now();
    next += std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a cycle longer than the interval drops the missed ticks
    if (c + 1 < cycles) std::this_thread::sleep_until(next);
  }
  if (stop) std::raise(SIGSTOP);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return 0;
}
