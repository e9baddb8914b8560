// Linked into the test programs that inspect what their simulated instruments
// were sent: every instrument they make keeps its history.
#include <gtest/gtest.h>

#include "instrument.h"

namespace {

class KeepInstrumentHistory : public testing::Environment {
 public:
  void SetUp() override { sim::Instrument::keep_history_by_default(true); }
};

const testing::Environment* const keep_history =
    testing::AddGlobalTestEnvironment(new KeepInstrumentHistory);

}  // namespace
