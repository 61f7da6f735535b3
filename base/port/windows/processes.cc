// Programs on Windows: this one's path, running others and waiting for
// them.
#include "port/port.h"

#include "port/windows/internal.h"

#include <cerrno>
#include <memory>

namespace port {

using internal::Handle;
using internal::LastErrno;
using internal::Narrow;
using internal::Widen;

namespace {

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

bool OpenFileLimit(std::uint64_t*) { return false; }

}  // namespace port
