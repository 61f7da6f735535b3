// The platform unit on Windows. Texts cross the system's interface as
// UTF-16 and are UTF-8 everywhere else; the system's error codes are turned
// into the nearest errno values.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <mstcpip.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <cstring>
#include <cwchar>
#include <memory>

#include "port/port.h"
#include "port/socket_address.h"

namespace port {
namespace {

// The nearest errno value for one of the system's error codes.
int ErrnoFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

int LastErrno() { return ErrnoFromWindows(GetLastError()); }

// UTF-8 to UTF-16; false when `in` is not valid UTF-8.
bool Widen(const std::string& in, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(),
                                    static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                             out->data(), n) == n;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* in, size_t size) {
  if (size == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* put() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// One argument quoted so that the C runtime's command-line parsing of the
// child gives it back unchanged: backslashes double only before a quote or
// the closing quote.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

}  // namespace

// ---------------------------------------------------------------- C library

std::string ErrnoText(int code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, code) != 0) return "errno " + std::to_string(code);
  return buf;
}

bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset) {
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return false;
  // The local fields read as UTC, less the instant, is the zone's offset.
  std::tm copy = local;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc == static_cast<std::time_t>(-1)) return false;
  *tm = local;
  *utc_offset = static_cast<long>(as_utc - t);
  return true;
}

bool UtcTime(std::time_t t, std::tm* tm) {
  std::tm utc{};
  if (gmtime_s(&utc, &t) != 0) return false;
  *tm = utc;
  return true;
}

char32_t ToLowerRune(char32_t c) {
  // The system's invariant case mapping, over the code point's UTF-16 form.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 2, nullptr, nullptr, 0) != n) {
    return c;
  }
  if (n == 1) return static_cast<char32_t>(out[0]);
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
}

int SecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return EIO;
    }
    p += chunk;
    n -= chunk;
  }
  return 0;
}

// ---------------------------------------------------------------- files

int StatFile(const std::string& path, FileTimes* out) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  struct _stat64 st {};
  if (_wstat64(wpath.c_str(), &st) != 0) return errno;
  out->is_directory = (st.st_mode & _S_IFDIR) != 0;
  out->modified_sec = static_cast<std::int64_t>(st.st_mtime);
  out->modified_nsec = 0;  // whole seconds only
  return 0;
}

int RealPath(const std::string& path, std::string* resolved) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  // Opening the file resolves its links; the handle then names the target.
  Handle file(CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == nullptr) return LastErrno();
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return LastErrno();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // n is the size needed, terminator included
  }
  // "\\?\C:\dir" to "C:\dir", "\\?\UNC\server\share" to "\\server\share".
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf.replace(0, 8, L"\\\\");
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf.erase(0, 4);
  }
  *resolved = Narrow(buf.data(), buf.size());
  return 0;
}

Failure SyncDirectory(const std::string&) {
  // Windows has no flush of a directory's entries; NTFS journals them.
  return {};
}

Failure ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const size_t slash = path.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tmp = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
  std::wstring wpath, wtmp;
  if (!Widen(path, &wpath) || !Widen(tmp, &wtmp)) return {"open " + tmp, EINVAL};
  Failure failure;
  {
    // CREATE_ALWAYS replaces a leftover of a writer that was killed.
    Handle file(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == nullptr) return {"open " + tmp, LastErrno()};
    while (!data.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(file.get(), data.data(), chunk, &n, nullptr)) {
        failure = {"write " + tmp, LastErrno()};
        break;
      }
      data.remove_prefix(n);
    }
    if (!failure && !FlushFileBuffers(file.get())) failure = {"fsync " + tmp, LastErrno()};
  }
  // Only the write bit means anything here: without it the file is read-only.
  if (!failure && (mode & 0200) == 0 &&
      !SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_READONLY)) {
    failure = {"chmod " + tmp, LastErrno()};
  }
  if (!failure && !MoveFileExW(wtmp.c_str(), wpath.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = {"rename " + tmp + " " + path, LastErrno()};
  }
  if (failure) DeleteFileW(wtmp.c_str());
  return failure;
}

int CreateExclusive(const std::string& path, int* fd) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  int f = -1;
  const errno_t rc =
      _wsopen_s(&f, wpath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (rc != 0) return rc;
  *fd = f;
  return 0;
}

int SyncFile(int fd) { return _commit(fd) == 0 ? 0 : errno; }

int CloseFile(int fd) { return _close(fd) == 0 ? 0 : errno; }

int ModeOf(const std::string& path, FileMode* mode) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  struct _stat64 st {};
  if (_wstat64(wpath.c_str(), &st) != 0) return errno;
  *mode = static_cast<FileMode>(st.st_mode & 0777);
  return 0;
}

int SetMode(const std::string& path, FileMode mode) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  // Only the owner's write bit means something: without it, read-only.
  return _wchmod(wpath.c_str(), (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD) == 0
             ? 0
             : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!Widen(from, &wfrom) || !Widen(to, &wto)) return EINVAL;
  return CreateHardLinkW(wto.c_str(), wfrom.c_str(), nullptr) ? 0 : LastErrno();
}

int RenameFile(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!Widen(from, &wfrom) || !Widen(to, &wto)) return EINVAL;
  return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastErrno();
}

int RemovePath(const std::string& path) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastErrno();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryW(wpath.c_str()) ? 0 : LastErrno();
  }
  return DeleteFileW(wpath.c_str()) ? 0 : LastErrno();
}

int TryLockFile(const std::string& path, int* fd) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  int f = -1;
  const errno_t rc = _wsopen_s(&f, wpath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                               _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (rc != 0) return rc;
  OVERLAPPED at{};
  if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(f)),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    _close(f);
    if (code != ERROR_LOCK_VIOLATION) return ErrnoFromWindows(code);
    *fd = -1;
    return 0;
  }
  *fd = f;
  return 0;
}

void UnlockFile(const std::string& path, int fd) {
  // An open file cannot be removed here: closed first, removed if no other
  // process has opened it meanwhile (else it stays for the next one).
  _close(fd);
  std::wstring wpath;
  if (Widen(path, &wpath)) DeleteFileW(wpath.c_str());
}

// ---------------------------------------------------------------- descriptors

// Sockets are handles here, not descriptors: a port of the socket code
// comes with its own calls.
int OpenStreamSocket(bool, int*) { return ENOSYS; }
int StartConnect(int, const SocketAddress&) { return ENOSYS; }
int ConnectError(int) { return ENOSYS; }
void CloseSocket(int) {}
int OpenWakeup(int*, int*) { return ENOSYS; }

void Wake(int) {}
void CloseWakeup(int, int) {}

// Standard streams here are handles that cannot be polled: a wait says
// ready at once and the write that follows may block.
int WaitReady(int, Ready, int, int, Waited* waited) {
  *waited = Waited::kReady;
  return 0;
}

std::size_t PipeAtomicWrite() { return 4096; }

int WriteSome(int fd, std::string_view data, std::size_t* written) {
  const unsigned chunk = data.size() > 0x40000000 ? 0x40000000u : static_cast<unsigned>(data.size());
  const int n = _write(fd, data.data(), chunk);
  if (n < 0) return errno;
  *written = static_cast<std::size_t>(n);
  return 0;
}

int ReadSome(int fd, void* buf, std::size_t size, std::size_t* got) {
  const unsigned chunk = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
  const int n = _read(fd, buf, chunk);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

void IgnoreBrokenPipe() {}

// ---------------------------------------------------------------- names

namespace {

// Winsock, started once for the process and never stopped; false when it
// could not be.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The system's text for one of its error codes, without the line end.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "error " + std::to_string(code);
  size_t size = n;
  while (size > 0 && std::wcschr(L"\r\n.", text[size - 1]) != nullptr) --size;
  std::string out = Narrow(text, size);
  LocalFree(text);
  return out;
}

}  // namespace

bool ParseAddress(const std::string& text, SocketAddress* out) {
  SocketAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    *out = a;
    return true;
  }
  const size_t pct = text.find('%');
  if (inet_pton(AF_INET6, text.substr(0, pct).c_str(), a.bytes.data()) != 1) return false;
  a.ipv6 = true;
  if (pct != std::string::npos) {
    // The zone: the resolver maps an interface's name to its index.
    if (!StartWinsock()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) return false;
    a.scope_id = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_scope_id;
    freeaddrinfo(res);
  }
  *out = a;
  return true;
}

bool ParseIPv4Parts(const std::string& text, SocketAddress* out) {
  IN_ADDR in{};
  char* end = nullptr;
  if (RtlIpv4StringToAddressA(text.c_str(), FALSE, &end, &in) != 0 || end == nullptr ||
      *end != '\0') {
    return false;
  }
  SocketAddress a;
  std::memcpy(a.bytes.data(), &in, 4);
  *out = a;
  return true;
}

std::string AddressText(const SocketAddress& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  IN6_ADDR in6{};
  IN_ADDR in4{};
  void* src = &in4;
  if (addr.ipv6) {
    std::memcpy(&in6, addr.bytes.data(), 16);
    src = &in6;
  } else {
    std::memcpy(&in4, addr.bytes.data(), 4);
  }
  if (inet_ntop(addr.ipv6 ? AF_INET6 : AF_INET, src, buf, sizeof buf) == nullptr) {
    return std::string();
  }
  return buf;
}

Failure LookupHost(const std::string& host, const std::string& service,
                   std::vector<SocketAddress>* out) {
  if (!StartWinsock()) return {"lookup " + host + ": the network is not available", 0};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc =
      getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &list);
  if (rc != 0) return {"lookup " + host + ": " + SystemMessage(static_cast<DWORD>(rc)), 0};
  internal::AppendAddresses(list, out);
  freeaddrinfo(list);
  return {};
}

// ---------------------------------------------------------------- programs

Failure ExecutablePath(std::string* path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {"GetModuleFileNameW", LastErrno()};
    if (n < buf.size()) {  // a cut-short name fills the buffer exactly
      *path = Narrow(buf.data(), n);
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

Failure RunProgram(const std::vector<std::string>& argv, ProgramExit* exit) {
  if (argv.empty()) return {"run: no program named", 0};
  const std::string op = "run " + argv[0];

  std::wstring line;
  for (const std::string& arg : argv) {
    std::wstring warg;
    if (!Widen(arg, &warg)) return {op, EINVAL};
    if (!line.empty()) line.push_back(L' ');
    AppendQuoted(warg, &line);
  }

  // Both handles that the child gets are inheritable, and only they: the
  // attribute list below limits inheritance to them, whatever else this
  // process left inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) return {op, LastErrno()};
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return {op, LastErrno()};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.get() == nullptr) return {op, LastErrno()};

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<char[]> list_buf(new char[list_size]);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return {op, LastErrno()};
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{list};
  HANDLE handles[2] = {nul.get(), write_end.get()};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 sizeof handles, nullptr, nullptr)) {
    return {op, LastErrno()};
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = static_cast<DWORD>(sizeof si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = write_end.get();
  si.StartupInfo.hStdError = write_end.get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // With no application name the system looks the program up as PATH says.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    return {op, LastErrno()};
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // The child holds its own copies; ours must go for the pipe to end.
  write_end.Reset();
  nul.Reset();

  ProgramExit result;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
    result.output.append(buf, n);
  }
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return {"wait " + argv[0], LastErrno()};
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return {"wait " + argv[0], LastErrno()};
  result.exit_code = static_cast<int>(code);
  *exit = std::move(result);
  return {};
}

std::string SignalName(int signal) { return "signal " + std::to_string(signal); }

int OpenProcessHandle(int) {
  // Processes are not descriptors here; callers look at them instead.
  return -1;
}

void RaiseOpenFileLimit() {
  // Sockets and handles have no per-process limit to raise.
}

// ---------------------------------------------------------------- threads

struct Thread::State {
  HANDLE handle;
};

namespace {

unsigned __stdcall RunThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

int Thread::Start(std::function<void()> fn, const Options& options) {
  if (joinable()) return EBUSY;
  if (options.stack_size > 0xffffffffu) return EINVAL;
  // Windows delivers no asynchronous signals to threads: block_signals has
  // nothing to do.
  auto* arg = new std::function<void()>(std::move(fn));
  const uintptr_t h =
      _beginthreadex(nullptr, static_cast<unsigned>(options.stack_size), &RunThread, arg,
                     options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (h == 0) {
    const int code = errno;
    delete arg;
    return code != 0 ? code : EAGAIN;
  }
  state_ = new State{reinterpret_cast<HANDLE>(h)};
  return 0;
}

void Thread::Join() {
  if (!state_) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  delete state_;
  state_ = nullptr;
}

void Thread::Detach() {
  if (!state_) return;
  CloseHandle(state_->handle);
  delete state_;
  state_ = nullptr;
}

// ---------------------------------------------------------------- stop requests

namespace {

// The console's control events, queued for Wait. The system runs the
// handler on a thread of its own, so it may take a lock.
SRWLOCK g_stop_lock = SRWLOCK_INIT;
std::deque<int> g_stop_queue;       // under g_stop_lock; 0 is a Wake
HANDLE g_stop_semaphore = nullptr;  // one count per queued entry; kept for life
INIT_ONCE g_stop_once = INIT_ONCE_STATIC_INIT;
std::atomic<bool> g_stop_active{false};

// Holds g_stop_lock for a scope.
class StopLock {
 public:
  StopLock() { AcquireSRWLockExclusive(&g_stop_lock); }
  ~StopLock() { ReleaseSRWLockExclusive(&g_stop_lock); }
  StopLock(const StopLock&) = delete;
  StopLock& operator=(const StopLock&) = delete;
};

BOOL CALLBACK MakeStopSemaphore(PINIT_ONCE, PVOID, PVOID*) {
  g_stop_semaphore = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
  return TRUE;
}

void Post(int what) {
  {
    StopLock lock;
    g_stop_queue.push_back(what);
  }
  ReleaseSemaphore(g_stop_semaphore, 1, nullptr);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Post(kInterruptSignal);
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Post(kTerminateSignal);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopRequests::Saved {};

StopRequests::StopRequests(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

Failure StopRequests::Catch(std::unique_ptr<StopRequests>* out) {
  InitOnceExecuteOnce(&g_stop_once, MakeStopSemaphore, nullptr, nullptr);
  if (g_stop_semaphore == nullptr) return {"CreateSemaphoreW", EIO};
  bool expected = false;
  if (!g_stop_active.compare_exchange_strong(expected, true)) {
    return {"stop requests are already being caught", 0};
  }
  {
    // Requests of an earlier run that nobody took must not stop this one.
    StopLock lock;
    while (!g_stop_queue.empty()) {
      g_stop_queue.pop_front();
      WaitForSingleObject(g_stop_semaphore, 0);
    }
  }
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    g_stop_active = false;
    return {"SetConsoleCtrlHandler", LastErrno()};
  }
  out->reset(new StopRequests(std::make_unique<Saved>()));
  return {};
}

int StopRequests::Wait() {
  for (;;) {
    if (WaitForSingleObject(g_stop_semaphore, INFINITE) != WAIT_OBJECT_0) return 0;
    StopLock lock;
    if (g_stop_queue.empty()) continue;
    const int what = g_stop_queue.front();
    g_stop_queue.pop_front();
    return what;
  }
}

void StopRequests::Wake() { Post(0); }

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_stop_active = false;
}

// ---------------------------------------------------------------- this machine

Failure DiskUsage(const std::string& path, DiskSpace* out) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return {"GetDiskFreeSpaceExW " + path, EINVAL};
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(wpath.c_str(), &available, &total, &free)) {
    return {"GetDiskFreeSpaceExW " + path, LastErrno()};
  }
  out->used = static_cast<double>(total.QuadPart - free.QuadPart);
  out->available = static_cast<double>(available.QuadPart);
  return {};
}

Failure MemoryUsage(MemoryUse*) { return {"not supported on this system", 0}; }

Failure LoadAverage(double*) { return {"not supported on this system", 0}; }

std::string HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);  // size with terminator
  if (size == 0) return std::string();
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size)) return std::string();
  return Narrow(buf.data(), size);  // size without terminator now
}

}  // namespace port
