// What a port open sends, whichever road leads to the instrument. Shared by the
// tests of the Device link and of the built DLLs.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ezusb.h"
#include "instrument.h"

namespace test {

// Pipe information, device descriptor, then the bus-speed query and its reply.
inline void expect_open_requests(const std::vector<sim::Request>& requests) {
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].kind, sim::RequestKind::pipe_information);
  EXPECT_EQ(requests[0].length, ezusb::interface_information_size);
  EXPECT_EQ(requests[1].kind, sim::RequestKind::device_descriptor);
  EXPECT_EQ(requests[1].length, ezusb::device_descriptor_size);
  EXPECT_EQ(requests[2].kind, sim::RequestKind::bulk_write);
  EXPECT_EQ(requests[2].pipe, 1u);
  ASSERT_EQ(requests[2].data.size(), 64u);
  EXPECT_EQ(requests[2].data[0], 15) << "the bus-speed query";
  EXPECT_EQ(requests[3].kind, sim::RequestKind::bulk_read);
  EXPECT_EQ(requests[3].pipe, 2u);
  EXPECT_EQ(requests[3].length, 64u);
}

}  // namespace test
