// A stand-in for the system resolver, loaded into a child with LD_PRELOAD
// (the path is $PEMBLET_GETADDRINFO_STUB in tests run by ctest), so that no
// test's name lookup ever reaches a real resolver.
//
// Environment:
//   PEMBLET_STUB_HOSTS  comma-separated rules "name=action", names compared
//                       without regard to case; "*" matches every name. The
//                       action is one of
//                         127.0.0.1|::1   these addresses (one or more,
//                                         separated by '|'), in this order
//                         fail            EAI_NONAME ("no such host")
//                         again           EAI_AGAIN (a temporary failure)
//                         none            success without any IPv4 or IPv6
//                                         address
//                         hang:N          sleep N seconds, then EAI_AGAIN
//                         hang            sleep an hour, then EAI_AGAIN
//   PEMBLET_STUB_LOG    a file to which every looked-up name is appended,
//                       one per line (numeric hosts included).
//
// Numeric hosts (which need no resolver) and a null host are passed to the
// real getaddrinfo, unless a rule names them. Any other name that no rule
// matches fails with EAI_NONAME. Results are built by the real getaddrinfo
// from numeric addresses, so the real freeaddrinfo releases them.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using GetaddrinfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetaddrinfoFn Real() {
  static GetaddrinfoFn real = reinterpret_cast<GetaddrinfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}

void Log(const char* node) {
  const char* path = std::getenv("PEMBLET_STUB_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[1100];
  size_t n = strnlen(node, 1024);
  std::memcpy(line, node, n);
  line[n++] = '\n';
  ssize_t unused = write(fd, line, n);
  (void)unused;
  close(fd);
}

void SleepSeconds(long seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool IsNumeric(const char* node) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (Real()(node, nullptr, &hints, &res) != 0) return false;
  freeaddrinfo(res);
  return true;
}

// Finds the rule for node in the rule list; copies its action into action.
bool FindRule(const char* node, char* action, size_t action_size) {
  const char* rules = std::getenv("PEMBLET_STUB_HOSTS");
  if (rules == nullptr) return false;
  const size_t node_len = std::strlen(node);
  const char* wildcard = nullptr;
  size_t wildcard_len = 0;
  for (const char* p = rules; *p != '\0';) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    if (eq != nullptr) {
      const size_t name_len = static_cast<size_t>(eq - p);
      const size_t len = static_cast<size_t>(end - eq - 1);
      if (name_len == node_len && strncasecmp(p, node, node_len) == 0 && len < action_size) {
        std::memcpy(action, eq + 1, len);
        action[len] = '\0';
        return true;
      }
      if (name_len == 1 && *p == '*' && wildcard == nullptr) {
        wildcard = eq + 1;
        wildcard_len = len;
      }
    }
    p = *end == ',' ? end + 1 : end;
  }
  if (wildcard == nullptr || wildcard_len >= action_size) return false;
  std::memcpy(action, wildcard, wildcard_len);
  action[wildcard_len] = '\0';
  return true;
}

// Resolves each '|'-separated numeric address with the caller's service and
// hints and chains the results in order.
int Addresses(char* list, const char* service, const addrinfo* hints, addrinfo** res) {
  addrinfo numeric{};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags = (numeric.ai_flags & ~AI_CANONNAME) | AI_NUMERICHOST;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  int last = EAI_NONAME;
  for (char* save = nullptr, *addr = strtok_r(list, "|", &save); addr != nullptr;
       addr = strtok_r(nullptr, "|", &save)) {
    addrinfo* part = nullptr;
    last = Real()(addr, service, &numeric, &part);
    if (last != 0) continue;  // e.g. an IPv6 address while the caller asked for IPv4
    *tail = part;
    while (*tail != nullptr) tail = &(*tail)->ai_next;
  }
  if (head == nullptr) return last == 0 ? EAI_NONAME : last;
  *res = head;
  return 0;
}

// One entry of no internet family, in one block as glibc's own entries are,
// so that the real freeaddrinfo releases it.
int NoInternetAddress(addrinfo** res) {
  auto* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr)));
  if (ai == nullptr) return EAI_MEMORY;
  ai->ai_family = AF_UNSPEC;
  ai->ai_socktype = SOCK_STREAM;
  ai->ai_addrlen = sizeof(sockaddr);
  ai->ai_addr = reinterpret_cast<sockaddr*>(ai + 1);
  ai->ai_addr->sa_family = AF_UNSPEC;
  *res = ai;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node,
                                                                  const char* service,
                                                                  const addrinfo* hints,
                                                                  addrinfo** res) {
  if (Real() == nullptr) return EAI_SYSTEM;
  if (node == nullptr || (hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0)) {
    return Real()(node, service, hints, res);
  }
  Log(node);
  char action[1024];
  if (!FindRule(node, action, sizeof action)) {
    if (IsNumeric(node)) return Real()(node, service, hints, res);
    return EAI_NONAME;
  }
  if (std::strcmp(action, "fail") == 0) return EAI_NONAME;
  if (std::strcmp(action, "again") == 0) return EAI_AGAIN;
  if (std::strcmp(action, "none") == 0) return NoInternetAddress(res);
  if (std::strncmp(action, "hang", 4) == 0) {
    long seconds = 3600;
    if (action[4] == ':') seconds = std::strtol(action + 5, nullptr, 10);
    SleepSeconds(seconds);
    return EAI_AGAIN;
  }
  return Addresses(action, service, hints, res);
}
