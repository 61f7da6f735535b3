/*
 * Runs TLS test servers for tests under wine by starting tls_test_server.sh through /bin/sh and
 * talking to it only through files in a shared directory. The Windows side polls for marker files
 * the script writes (ca.done, port) and creates files the script watches (stop). TestCA makes the
 * directory, waits for the script's CA, then runs the trust helper and waits for its exit code.
 * TLSTestServer runs the script's "serve" step in a subdirectory of that CA and reads its port.
 * Teardown never waits: the server touches stop, and the CA starts an rm -rf of its directory.
 */
#include "testkit/tls_server_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testkit {
namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Starts a program without waiting for it; false when it could not start.
bool Start(const std::string& command_line, HANDLE* process = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = Wide(command_line);
  // CreateProcessW may write into the command line, so a writable copy is passed; handles are not
  // inherited.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "CreateProcess " << command_line << ": " << GetLastError();
    return false;
  }
  // The thread handle is not needed; the process handle goes to the caller, who must close it, or
  // is closed here.
  CloseHandle(pi.hThread);
  if (process) {
    *process = pi.hProcess;
  } else {
    CloseHandle(pi.hProcess);
  }
  return true;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits for a file that a Linux program makes (it cannot be waited for).
bool WaitForFile(const std::string& path) {
  // 3000 polls 20 ms apart give up after about 60 s.
  for (int i = 0; i < 3000; ++i) {
    if (Exists(path)) return true;
    Sleep(20);
  }
  return false;
}

void TouchFile(const std::string& path) {
  // CREATE_ALWAYS creates the file or truncates it; only its existence matters.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Linux script, run by the build machine's shell.
bool RunScript(const std::string& args) {
  // Arguments are joined with single spaces and no quoting, so no argument may contain a space.
  return Start(std::string("/bin/sh ") + PEMBLET_TLS_TEST_SERVER + " " + args);
}

const char* ModeName(TLSTestServer::Mode mode) {
  switch (mode) {
    case TLSTestServer::Mode::kSelfSigned: return "self";
    case TLSTestServer::Mode::kTLS11Only: return "tls11";
    case TLSTestServer::Mode::kSNI: return "sni";
    default: return "plain";
  }
}

}  // namespace

TestCA::TestCA() {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used. The process id and tick count keep names apart across runs,
  // e.g. /tmp/pemblet-tls-test-1234-567890.
  dir_ = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/pemblet-tls-test-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  if (!CreateDirectoryW(Wide(dir_).c_str(), nullptr)) {
    ADD_FAILURE() << "cannot make " << dir_;
    return;
  }
  if (!RunScript("ca " + dir_)) return;
  if (!WaitForFile(dir_ + "/ca.done")) {
    ADD_FAILURE() << "no test CA in " << dir_;
    return;
  }
  HANDLE trust = nullptr;
  if (!Start(std::string("\"") + PEMBLET_WINE_TRUST_CA + "\" " + dir_ + "/ca.pem", &trust)) return;
  // Waits up to 60 s. The status starts at 1, so if GetExitCodeProcess fails, the trust step
  // counts as failed.
  const DWORD waited = WaitForSingleObject(trust, 60000);
  DWORD status = 1;
  GetExitCodeProcess(trust, &status);
  CloseHandle(trust);
  if (waited != WAIT_OBJECT_0 || status != 0) {
    ADD_FAILURE() << "the test CA could not be trusted";
    return;
  }
  ok_ = true;
}

TestCA::~TestCA() {
  // The servers see their directory go and end.
  if (!dir_.empty()) Start("/bin/rm -rf " + dir_);
}

TLSTestServer::TLSTestServer(const TestCA& ca, long from, long to, const std::string& san,
                             const std::string& cn, Mode mode) {
  // The counter gives each server in this process its own subdirectory: server1, server2, and so
  // on.
  static int next = 0;
  const std::string id = "server" + std::to_string(++next);
  work_ = ca.Dir() + "/" + id;
  if (!RunScript("serve " + ca.Dir() + " " + id + " " + std::to_string(from) + " " +
                 std::to_string(to) + " " + san + " " + cn + " " + ModeName(mode))) {
    return;
  }
  if (!WaitForFile(work_ + "/port")) {
    ADD_FAILURE() << "the TLS test server did not start";
    return;
  }
  // atoi yields 0 for an empty or unreadable file, and the check below reports that.
  port_ = std::atoi(ReadFile(work_ + "/port").c_str());
  EXPECT_GT(port_, 0);
}

// Creating the stop file asks the script to end this server; nothing waits for it.
TLSTestServer::~TLSTestServer() { TouchFile(work_ + "/stop"); }

}  // namespace testkit
