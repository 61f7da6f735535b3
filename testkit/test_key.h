// The API key of the command's tests: one the client library accepts and
// no service knows. For tests that link the client library.
#ifndef PEMBLET_TESTKIT_TEST_KEY_H_
#define PEMBLET_TESTKIT_TEST_KEY_H_

#include <string>

#include "quilla/client.h"

namespace testkit {

inline const std::string& TestKey() {
  static const std::string key = std::string(quilla::LiveKeyPrefix()) + "_test_key_123";
  return key;
}

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TEST_KEY_H_
