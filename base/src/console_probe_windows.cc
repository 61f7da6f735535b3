// A Windows program for console_probe_windows_test.sh, which runs it under
// wine with its streams on pipes, files and a terminal:
//   console_probe ARG...   writes each argument and a line feed to
//                          standard output
//   console_probe console  writes a text to the console on standard output
//                          in two pieces cut within a character, reads back
//                          what the console holds and writes that to
//                          standard error
//   console_probe hostname writes the machine's name and a line feed
//   console_probe stop     catches the stop signals, writes "ready", and
//                          once one has arrived "stopped <its number>";
//                          exits with 0, as the watch does after a stop
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/stop_signals.h"
#include "port/port.h"
#include "port/windows/internal.h"

namespace {

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    std::size_t n = 0;
    if (port::WriteSome(fd, s, &n) != 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

int Console() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) {
    WriteAll(2, "standard output is no console\n");
    return 1;
  }
  // "hé 你😀": 11 bytes, 6 UTF-16 units; the first piece ends within 你.
  const std::string text = "h\xc3\xa9 \xe4\xbd\xa0\xf0\x9f\x98\x80";
  std::size_t n = 0;
  if (port::WriteSome(1, std::string_view(text).substr(0, 6), &n) != 0 || n != 4) {
    WriteAll(2, "the first piece: " + std::to_string(n) + " bytes written\n");
    return 1;
  }
  if (!WriteAll(1, std::string_view(text).substr(n))) return 1;
  wchar_t back[6] = {};
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(out, back, 6, info.dwCursorPosition, &got)) return 1;
  return WriteAll(2, port::internal::Narrow(back, got) + "\n") ? 0 : 1;
}

int Stop() {
  auto signals = base::StopSignals::Catch(base::Context::Background());
  if (!signals.ok()) {
    WriteAll(2, signals.error().Text() + "\n");
    return 2;
  }
  WriteAll(1, "ready\n");
  (void)(*signals)->stop_context().Wait();
  const int sig = (*signals)->signal_number();
  signals->reset();
  WriteAll(1, "stopped " + std::to_string(sig) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  port::UseBinaryStandardStreams();
  const std::vector<std::string> args = port::ProgramArguments(argc, argv);
  if (args.size() == 1 && args[0] == "console") return Console();
  if (args.size() == 1 && args[0] == "stop") return Stop();
  if (args.size() == 1 && args[0] == "hostname") {
    return WriteAll(1, port::HostName() + "\n") ? 0 : 1;
  }
  for (const std::string& a : args) {
    if (!WriteAll(1, a + "\n")) return 1;
  }
  return 0;
}
