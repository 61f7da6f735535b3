#include "port/port.h"

#include "port/windows/internal.h"

#include <gtest/gtest.h>

#include <memory>

namespace port {
namespace {

TEST(StopRequests, ConsoleEvents) {
  const struct Case {
    DWORD event;
    int request;
  } cases[] = {
      {CTRL_C_EVENT, kInterruptSignal},
      {CTRL_BREAK_EVENT, kInterruptSignal},
      {CTRL_CLOSE_EVENT, kTerminateSignal},
      {CTRL_LOGOFF_EVENT, kTerminateSignal},
      {CTRL_SHUTDOWN_EVENT, kTerminateSignal},
      {3, 0},
      {4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::StopRequestOfConsoleEvent(c.event), c.request) << c.event;
  }
}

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

// A real Ctrl+C on the console is the interrupt, given by Wait instead of
// ending the process; Wake still ends a Wait, and a second Catch while one
// is alive is refused.
TEST(StopRequests, CtrlCOnTheConsole) {
  if (!OwnConsole()) GTEST_SKIP() << "no console of its own: " << GetLastError();
  std::unique_ptr<StopRequests> requests;
  ASSERT_FALSE(StopRequests::Catch(&requests));
  std::unique_ptr<StopRequests> second;
  EXPECT_EQ(StopRequests::Catch(&second).call, "stop requests are already being caught");
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(requests->Wait(), kInterruptSignal);
  requests->Wake();
  EXPECT_EQ(requests->Wait(), 0);
  requests.reset();
  // Caught again afterwards, without what the first one left.
  ASSERT_FALSE(StopRequests::Catch(&requests));
  requests->Wake();
  EXPECT_EQ(requests->Wait(), 0);
}

}  // namespace
}  // namespace port
