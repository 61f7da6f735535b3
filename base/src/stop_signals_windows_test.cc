#include "base/stop_signals.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "port/port.h"

namespace base {
namespace {

// A console of this process alone, so that its Ctrl+C reaches no other
// program (the test runner's included). The standard handles stay as they
// were.
bool OwnConsole() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  const bool made = AllocConsole();
  SetStdHandle(STD_INPUT_HANDLE, in);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  return made;
}

// Ctrl+C on the console cancels the stop context, as SIGINT does on POSIX
// systems, and is told apart by the interrupt's number.
TEST(StopSignalsWindows, CtrlCCancels) {
  if (!OwnConsole()) GTEST_SKIP() << "no console of its own: " << GetLastError();
  auto s = StopSignals::Catch(Context::Background());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const Context ctx = (*s)->stop_context();
  EXPECT_FALSE(ctx.Err());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_TRUE(ctx.Wait().Is(Canceled()));
  EXPECT_EQ((*s)->signal_number(), port::kInterruptSignal);
  s->reset();
  EXPECT_TRUE(ctx.Err().Is(Canceled()));
}

}  // namespace
}  // namespace base
