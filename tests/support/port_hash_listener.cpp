// Linked into every test program when the build has the port trace hash
// (KELVARIN_PORT_TRACE_HASH): one line per test of the port accesses it made,
// named as GoogleTest names the test, in place of the process's one line.
// The doors a test starts write their own lines, before the test's.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/port_trace_hash.h"

namespace {

class PortHashListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { platform::port_hash::Take(); }
  void OnTestEnd(const testing::TestInfo& test) override {
    platform::port_hash::WriteLine(std::string(test.test_suite_name()) + "." + test.name(),
                                   platform::port_hash::Take());
  }
};

// Registered before main: GoogleTest's own main takes the listeners as they
// stand when it runs the tests.
const bool registered = [] {
  platform::port_hash::LinesPerTest();
  testing::UnitTest::GetInstance()->listeners().Append(new PortHashListener);
  return true;
}();

}  // namespace
