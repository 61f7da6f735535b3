// The platform unit: every operating-system specific that the rest of the
// code needs, behind plain functions, so that no other unit uses an
// OS-only call or a C library's flavour (GNU strerror_r, tm_gmtoff,
// getrandom, /proc and the like). Add a function here when a unit needs
// something that differs between systems; implement it per system in the
// unit of its concern under posix/ (console, files, sockets, processes,
// threads, signals, host_figures, text, random; internal.h for what they
// share), and the same under windows/. port.cc holds what is decided at
// compile time alone and the readers of system texts.
//
// Nothing here depends on the rest of the code: results are plain types
// and errors errno values, for base and the callers to wrap. A function
// whose failing step its caller names ("stat <path>") returns the errno
// value, 0 for success; one whose failing step differs per system returns
// a Failure that names it. Paths and texts are UTF-8. Every function is
// safe to call from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// Why a request to the system failed: `call` names the step as error texts
// show it ("statvfs /mnt", "readlink /proc/self/exe"); `code` is its errno
// value, or 0 when the system gave none, and then `call` is the whole text
// ("getloadavg failed"). An empty Failure means success.
struct Failure {
  std::string call;
  int code = 0;
  explicit operator bool() const { return !call.empty(); }
};

// ---------------------------------------------------------------- C library

// The C library's text for an errno value ("No such file or directory").
std::string ErrnoText(int code);

// Breaks t down in the local time zone into *tm and sets *utc_offset to the
// zone's offset east of UTC in seconds at that time. Returns false when t
// has no local time (then *tm and *utc_offset are unchanged).
bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset);

// Breaks t down in UTC into *tm. Returns false when it cannot be (then *tm
// is unchanged).
bool UtcTime(std::time_t t, std::tm* tm);

// Fills buf with n bytes from the kernel's cryptographically secure random
// source, waiting until it is seeded. Returns 0, or the errno value of the
// failure.
int SecureRandom(void* buf, std::size_t n);

// The lower-case form of the Unicode code point c by the C library's
// UTF-8 case tables; c itself where it has none or the tables are
// unavailable. For code points beyond ASCII (ASCII is the caller's).
char32_t ToLowerRune(char32_t c);

// ---------------------------------------------------------------- this build

// The system and architecture the program was built for: "linux",
// "darwin", "windows" and "amd64", "arm64"; other names for other builds,
// "unknown" where none fits.
std::string_view BuildOS();
std::string_view BuildArch();

// The characters that end a directory's name in a path: "/" on POSIX
// systems; the backslash and "/" on Windows.
std::string_view PathSeparators();

// ---------------------------------------------------------------- files

// When a file was last modified, and whether it is a directory.
struct FileTimes {
  bool is_directory = false;
  std::int64_t modified_sec = 0;   // since 1970-01-01 UTC
  std::int64_t modified_nsec = 0;  // 0 to 999999999
};

// Examines `path`, following links. Returns 0 or the errno value ("stat").
int StatFile(const std::string& path, FileTimes* out);

// Sets *resolved to `path` made absolute with every symbolic link and "."
// or ".." resolved. Returns 0 or the errno value ("realpath").
int RealPath(const std::string& path, std::string* resolved);

// Flushes the entries of directory `dir` (a rename in it) to stable
// storage. Nothing to do where the system keeps them by itself.
Failure SyncDirectory(const std::string& dir);

// Replaces the file at `path` with `data`, whole or not at all: writes it to
// a temporary file beside it (".<name>.tmp" in the same directory, created
// anew, never through a link), flushes that to stable storage, gives it the
// permission bits `mode`, renames it over `path` and flushes the directory.
// A reader, and a crash at any moment, find the old file or the new one,
// whole. The temporary file goes on every failure; one that a process killed
// while writing left behind is replaced by the next call. A link at `path`
// is replaced, not followed. Returns a Failure naming the step and the file
// ("open <tmp>", "write <tmp>", "fsync <tmp>", "rename <tmp> <path>",
// "fsync <dir>").
Failure ReplaceFile(const std::string& path, std::string_view data, unsigned mode);

// The permission, set-id and sticky bits of a file (the low twelve bits of
// a POSIX mode; Windows knows only read-only and has no execute bit).
using FileMode = std::uint32_t;

// Creates `path` only if nothing stands there, open for writing, mode 0600,
// not inherited by programs started later, in *fd. Returns 0 or the errno
// value ("open"; EEXIST when the path exists).
int CreateExclusive(const std::string& path, int* fd);

// Writes all of `data` to `fd`, retrying short and interrupted writes.
// Returns 0 or the errno value ("write").
int WriteAll(int fd, std::string_view data);

// Flushes the file's data to stable storage. Returns 0 or the errno value
// ("fsync").
int SyncFile(int fd);

// Closes `fd`; it is gone even when this fails. Returns 0 or the errno
// value ("close").
int CloseFile(int fd);

// The mode bits of `path`, following links. Returns 0 or the errno value
// ("stat").
int ModeOf(const std::string& path, FileMode* mode);

// Sets the mode bits of `path`. Returns 0 or the errno value ("chmod").
int SetMode(const std::string& path, FileMode mode);

// Gives the file at `from` the second name `to`. Returns 0 or the errno
// value ("link").
int LinkFile(const std::string& from, const std::string& to);

// Renames `from` to `to`, replacing a file at `to` in one step. Returns 0
// or the errno value ("rename").
int RenameFile(const std::string& from, const std::string& to);

// Removes a file, or an empty directory. Returns 0 or the errno value that
// fits what stands at `path` ("remove").
int RemovePath(const std::string& path);

// Takes an exclusive advisory lock on the file at `path` (made with mode
// 0600 when nothing stands there) without waiting: *fd is the descriptor
// that holds it, or -1 when another process holds it. The lock ends when
// the descriptor is closed or the process ends, however it ends. Returns 0
// or the errno value ("lock").
int TryLockFile(const std::string& path, int* fd);

// Removes the lock file at `path` and releases the lock held by `fd`, so
// that no lock file stays behind; a process that opened the file before
// its removal sees that and locks afresh. Failures are ignored.
void UnlockFile(const std::string& path, int fd);

// ---------------------------------------------------------------- descriptors

// A TCP socket for IPv6 or IPv4, non-blocking and close-on-exec, in *fd.
// Returns 0 or the errno value ("socket").
int OpenStreamSocket(bool ipv6, int* fd);

// An IP address and port to connect to.
struct SocketAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4
  std::uint32_t scope_id = 0;            // IPv6 zone index; 0 for none
  std::uint16_t port = 0;
};

// Starts connecting the non-blocking socket `fd` to `addr`. Returns 0 when
// it connected at once, EINPROGRESS while it is under way (wait until the
// socket is writable, then ask ConnectError), or the errno value
// ("connect").
int StartConnect(int fd, const SocketAddress& addr);

// How a connect that was under way ended: 0 or the errno value ("connect").
int ConnectError(int fd);

// Closes a socket.
void CloseSocket(int fd);

// A descriptor that poll reports readable once eight bytes were written to
// *write_fd, for waking a wait from another thread: an eventfd on Linux
// (then both are one descriptor, closed once), a pipe elsewhere. Both are
// non-blocking and close-on-exec. Returns 0 or the errno value.
int OpenWakeup(int* read_fd, int* write_fd);

// Writes eight bytes to a wake-up's write end, so that its read end turns
// readable. Safe from any thread; a wake-up already pending is kept.
void Wake(int write_fd);

// Closes a wake-up's descriptors (the one descriptor once where both ends
// are one).
void CloseWakeup(int read_fd, int write_fd);

// What a wait is for: data to read, or room to write.
enum class Ready { kRead, kWrite };

// How a wait ended.
enum class Waited { kReady, kWoken, kTimedOut };

// Waits until `fd` is ready for `what` (or has an end or an error that the
// next read or write will report), until `wake_fd` (a wake-up's read end;
// -1 for none) is readable, or until `timeout_ms` passes (-1 for no
// limit). An interrupted wait is waited again. Sets *waited and returns 0,
// or returns the errno value ("poll").
int WaitReady(int fd, Ready what, int wake_fd, int timeout_ms, Waited* waited);

// Many descriptors waited on at once by one thread: epoll on Linux, poll
// elsewhere. POSIX systems only (the Windows build has no caller). Not safe
// across threads; a descriptor is best unwatched before it is closed.
class EventSet {
 public:
  // What Wait found ready on one descriptor.
  struct Event {
    int fd = -1;
    bool read = false;
    bool write = false;
    bool error = false;  // an error or hang-up that the next read or write reports
  };

  EventSet();
  ~EventSet();
  EventSet(const EventSet&) = delete;
  EventSet& operator=(const EventSet&) = delete;

  // Makes the set. Returns 0 or the errno value ("epoll_create1").
  int Open();
  // Watches `fd` for reading and/or writing, replacing what it was watched
  // for; with neither it is no longer watched. Returns 0 or the errno value
  // ("epoll_ctl").
  int Watch(int fd, bool read, bool write);
  // Waits until a watched descriptor is ready or `timeout_ms` passes (-1 for
  // no limit), and puts what is ready in *out (at most `max` events; the
  // rest wait for the next call). An interrupted wait returns none. Returns
  // 0 or the errno value ("epoll_wait").
  int Wait(int timeout_ms, std::size_t max, std::vector<Event>* out);

 private:
  int fd_ = -1;
  struct Polled;  // where there is no epoll: the descriptors and their interest
  std::unique_ptr<Polled> polled_;
};

// The most that one write to a pipe puts in whole; a pipe that polls
// writable takes that much without blocking.
std::size_t PipeAtomicWrite();

// One write of at most `data.size()` bytes to `fd`; an interrupted write
// is written again. Sets *written and returns 0, or returns the errno value
// ("write"; EAGAIN when a non-blocking descriptor has no room). The bytes
// go out unchanged, except on a Windows console: there `data` is UTF-8
// text, shown through the console's UTF-16 interface whatever its code
// page (bytes that are not UTF-8 show as U+FFFD), and a character cut off
// at the end of `data` is left unwritten for the next call unless it is
// all there is.
int WriteSome(int fd, std::string_view data, std::size_t* written);

// One read of at most `size` bytes from `fd`; an interrupted read is read
// again. Sets *got (0 at the end) and returns 0, or returns the errno value
// ("read"; EAGAIN when a non-blocking descriptor has nothing yet). The
// bytes come unchanged; a pipe whose writers are gone is at its end.
int ReadSome(int fd, void* buf, std::size_t size, std::size_t* got);

// The program's arguments after its name, as UTF-8: on POSIX systems argv
// as given; on Windows, where argv holds the arguments in the ANSI code page,
// those of the wide command line, an unpaired surrogate becoming U+FFFD.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the standard input, output and error (descriptors 0, 1 and 2)
// carry bytes unchanged: binary mode on Windows, where text mode writes
// "\r\n" for "\n" and reads Ctrl+Z as the end; nothing to do elsewhere.
void UseBinaryStandardStreams();

// Makes a broken pipe (a reader gone) a write error (EPIPE) instead of a
// signal that ends the process. Nothing to do where there is no such
// signal.
void IgnoreBrokenPipe();

// ---------------------------------------------------------------- names

// Reads an IP address in its standard text form, without a port: a dotted
// quad of four decimal parts, or IPv6 text with an optional "%zone" (an
// interface's name or index, which becomes its index). The port in *out is
// 0. Returns false for any other text (then *out is unchanged).
bool ParseAddress(const std::string& text, SocketAddress* out);

// Reads an IPv4 address in any of the numeric forms that the system's name
// lookup takes for one: one to four parts, each decimal, octal (leading 0)
// or hexadecimal (0x), as in "127.1" or "0x7f000001". The caller passes
// only such characters: the system's reader stops at the first space and
// ignores what follows. Returns false for any other text.
bool ParseIPv4Parts(const std::string& text, SocketAddress* out);

// The standard text of an address, without zone or port: "192.0.2.1",
// "2001:db8::1". Empty when it cannot be written.
std::string AddressText(const SocketAddress& addr);

// Looks `host` (a name or a numeric address) up for TCP through the
// system's resolver (getaddrinfo on POSIX systems, so that the hosts file
// and the name-service configuration apply), with `service` (a port number
// or service name; empty for none), and appends each IPv4 and IPv6 address
// in the resolver's order to *out. It blocks for as long as the resolver
// takes, and nothing can interrupt it. A Failure is "lookup <host>" with
// the errno value of a system error, or "lookup <host>: <the resolver's
// reason>" without one.
Failure LookupHost(const std::string& host, const std::string& service,
                   std::vector<SocketAddress>* out);

// ---------------------------------------------------------------- programs

// Sets *path to the path of the running executable, as the system reports
// it, with links resolved. When the file it was started from has since been
// replaced or removed, that is the path it was started by (where a new file
// may stand now).
Failure ExecutablePath(std::string* path);

// How a program that was started ended.
struct ProgramExit {
  int exit_code = -1;   // when it exited
  int signal = 0;       // when a signal ended it
  std::string output;   // standard output and error, in the order written
};

// Runs argv[0], looked up through PATH when it holds no path separator,
// with argv and the inherited environment, without a shell. Standard input
// is empty (/dev/null); standard output and error go into one pipe, read
// into exit->output; no other descriptor or handle of this process reaches
// the child. Waits for it to end, without a time limit. A Failure ("run
// <program>", "wait <program>") means that it could not be started or
// waited for. argv must not be empty.
Failure RunProgram(const std::vector<std::string>& argv, ProgramExit* exit);

// The system's name of a signal ("Terminated"), or "signal N".
std::string SignalName(int signal);

// A descriptor of child process `pid` that polls readable once the process
// has ended (it is not reaped), to close with CloseFile; -1 where the system
// has no such descriptor, when the caller must look at the process's state
// from time to time instead.
int OpenProcessHandle(int pid);

// Raises this process's soft limit of open files to its hard limit, as a
// program that may hold many sockets at once does at start. Does nothing
// where there is no such limit; a failure leaves the limit as it was.
void RaiseOpenFileLimit();

// Sets *limit to this process's soft limit of open files. Returns false
// where there is no such limit (or it is unlimited); then *limit is
// unchanged.
bool OpenFileLimit(std::uint64_t* limit);

// ---------------------------------------------------------------- threads

// 1 in a build with AddressSanitizer or ThreadSanitizer, whose stack
// frames are several times larger than a plain build's; else 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PORT_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PORT_SANITIZED_BUILD 1
#endif
#endif
#ifndef PORT_SANITIZED_BUILD
#define PORT_SANITIZED_BUILD 0
#endif

// How many times larger a stack must be in this build for the same depth.
inline constexpr std::size_t kStackScale = PORT_SANITIZED_BUILD ? 8 : 1;

// A thread started with what std::thread cannot choose: the size of its
// stack, and that no asynchronous signal is delivered to it (all are
// blocked in it on POSIX systems; Windows has none to block). Join or
// Detach it before it is destroyed (destruction joins one left running).
// Move-only; one owner at a time.
class Thread {
 public:
  struct Options {
    std::size_t stack_size = 0;  // bytes; 0 for the system's default
    bool block_signals = false;
  };

  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Runs `fn` on a new thread. Returns 0, or the errno value when no thread
  // could be started (then *this stays empty and fn is not called).
  int Start(std::function<void()> fn, const Options& options);
  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread to end.
  void Join();
  // Lets the thread run on by itself.
  void Detach();

 private:
  struct State;
  State* state_ = nullptr;
};

// ---------------------------------------------------------------- stop requests

// The signal numbers that StopRequests::Wait gives: the interrupt (SIGINT;
// Ctrl+C and Ctrl+Break on Windows) and the termination request (SIGTERM;
// on Windows the console's closing, logging off and shutting down).
inline constexpr int kInterruptSignal = 2;
inline constexpr int kTerminateSignal = 15;

// The system's requests that this process stop. While a StopRequests is
// alive they no longer end the process; Wait gives them one by one
// instead. The work done when one arrives is tiny and safe: a handler
// writes its number to a pipe that Wait reads; nothing else runs inside it.
//
// On Windows the requests are the console's control events, which the
// system hands to a thread of its own; after the console's closing, a log
// off or a shut down the system ends the process as soon as that thread
// returns, so there it waits (a bounded time, within which the system may
// end the process anyway) while the program stops and exits.
//
// On POSIX systems Catch blocks SIGINT and SIGTERM in the calling thread,
// so that threads it starts afterwards inherit the block; the first call of
// Wait opens them in its own thread, so that the kernel delivers them
// there. A thread started earlier with them open may still take one; the
// handler then runs on that thread and wakes Wait just the same.
//
// Destruction puts back the previous actions and the calling thread's
// previous mask: destroy it on the thread that called Catch, after Wait has
// returned for the last time. Only one may be alive at a time. Wait is for
// one thread at a time; Wake may be called from any thread.
class StopRequests {
 public:
  // Starts catching. A Failure ("pipe", "pthread_sigmask", "sigaction", or
  // "stop requests are already being caught") leaves nothing changed.
  static Failure Catch(std::unique_ptr<StopRequests>* out);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Waits for the next request and returns its signal number, or 0 once
  // Wake was called (at once when it was called before).
  int Wait();
  // Makes the current or next Wait return 0.
  void Wake();

  struct Saved;  // what Catch changed, per system

 private:
  explicit StopRequests(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;
};

// ---------------------------------------------------------------- this machine

// The space of the file system holding `path`, in bytes, as df counts it:
// used is all blocks less the free ones; available is what unprivileged
// users may still take (less than free where blocks are reserved).
struct DiskSpace {
  double used = 0;
  double available = 0;
};
Failure DiskUsage(const std::string& path, DiskSpace* out);
// The same from a file system's block counts (statvfs's f_blocks, f_bfree,
// f_bavail) and the size of a block in bytes. Free blocks beyond the total
// (a file system that counts oddly) count as none used.
DiskSpace DiskSpaceOfBlocks(std::uint64_t blocks, std::uint64_t free, std::uint64_t available,
                            std::uint64_t block_size);

// Physical memory in bytes, and how much of it is in use: on Linux MemTotal
// less MemAvailable from /proc/meminfo (kernels before 3.14, without
// MemAvailable: less MemFree, Buffers and Cached), which leaves out the
// page cache and other memory the kernel can give back; on macOS app
// memory plus wired plus compressed pages. 0 < total, used <= total.
struct MemoryUse {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};
Failure MemoryUsage(MemoryUse* out);
// The same from the text of Linux's /proc/meminfo (figures in kB); a text
// without a usable MemTotal is a Failure that names /proc/meminfo.
Failure ParseMemInfo(std::string_view text, MemoryUse* out);

// The load average over the last minute (the first figure of uptime).
Failure LoadAverage(double* out);
// The same from the text of Linux's /proc/loadavg ("0.52 0.58 0.59 1/467
// 12345"); anything else is a Failure that names /proc/loadavg.
Failure ParseLoadAverage(std::string_view text, double* out);

// The machine's name, read anew on every call; empty when it cannot be
// read.
std::string HostName();

// ---------------------------------------------------------------- files, without waiting

// What a path names, following links.
enum class FileKind { kRegular, kDirectory, kOther };

// A file's kind and its identity on this machine: two paths name the same
// file when both device and inode agree (Windows: volume and file index).
struct FileIdentity {
  FileKind kind = FileKind::kOther;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Examines `path`, following links. Returns 0 or the errno value ("stat").
int IdentifyFile(const std::string& path, FileIdentity* out);

// Reads the file at `path`, following links, only when it is a regular
// file: it is opened without waiting for anything (a FIFO without a
// writer, a device), asked what it is, and read only when it is regular,
// at most `limit` + 1 bytes (so that a caller sees that it is longer). Sets
// *kind; *data holds what was read. A directory is read as one, so that
// its read fails ("read <path>: Is a directory"). Returns a Failure ("open
// <path>", "read <path>").
Failure ReadRegularFile(const std::string& path, std::size_t limit, FileKind* kind,
                        std::string* data);

}  // namespace port
