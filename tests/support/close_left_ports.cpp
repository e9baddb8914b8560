// Linked into the test programs that open ports through the exports: after
// each test the ports it left open are closed, so that every test, and every
// round of --gtest_repeat, finds the whole handle table free.
#include <gtest/gtest.h>

#include <cstdint>

#include "handle_table.h"
#include "ondaro.h"

namespace {

class CloseLeftPorts : public testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const testing::TestInfo& /*test*/) override {
    for (std::uint32_t handle = 1; handle <= drivers::max_open_handles; ++handle) {
      SetPortClose(static_cast<std::int32_t>(handle));
    }
  }
};

const bool appended = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new CloseLeftPorts);
  return true;
}();

}  // namespace
