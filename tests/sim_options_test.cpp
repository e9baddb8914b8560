#include "options.h"

#include <gtest/gtest.h>

namespace {

// What a simulated instrument's name sets: its options, and its capture file.
struct SimName {
  sim::Options options;
  std::string capture_path;
};

// The capture path comes from the split rather than from the options, so a failure in either step
// drops both.
std::optional<SimName> read_sim_name(std::string_view name) {
  const auto split = drivers::split_device_name(name);
  if (!split.value) return std::nullopt;
  auto options = sim::read_options(split.value->settings);
  if (!options.value) return std::nullopt;
  return SimName{std::move(*options.value), std::string(split.value->capture_path)};
}

TEST(SimOptions, Defaults) {
  auto name = read_sim_name("sim");
  ASSERT_TRUE(name);
  const sim::Options& options = name->options;
  EXPECT_EQ(options.speed, sim::BusSpeed::high);
  EXPECT_EQ(options.status, 1);
  EXPECT_EQ(options.busy_ms, 0u);
  EXPECT_FALSE(options.busy_forever);
  EXPECT_TRUE(options.link_up);
  EXPECT_EQ(options.reply_length, 64u);
  EXPECT_TRUE(name->capture_path.empty());
}

TEST(SimOptions, EveryKey) {
  auto name = read_sim_name(
      "sim,speed=full,version=FW 2.5,status=255,busy=20,link=down,reply=10,capture=/tmp/x.pcap");
  ASSERT_TRUE(name);
  const sim::Options& options = name->options;
  EXPECT_EQ(options.speed, sim::BusSpeed::full);
  EXPECT_EQ(options.version, "FW 2.5");
  EXPECT_EQ(options.status, 255);
  EXPECT_EQ(options.busy_ms, 20u);
  EXPECT_FALSE(options.link_up);
  EXPECT_EQ(options.reply_length, 10u);
  EXPECT_EQ(name->capture_path, "/tmp/x.pcap");

  // busy and reply each take a word or a number: "none" leaves reply_length testing false, while
  // 64 is the longest reply, as 65 is refused below.
  EXPECT_TRUE(read_sim_name("sim,busy=forever")->options.busy_forever);
  EXPECT_FALSE(read_sim_name("sim,reply=none")->options.reply_length);
  EXPECT_EQ(read_sim_name("sim,reply=64")->options.reply_length, 64u);
  // 32 characters is the longest version; the last refused name below has 33.
  EXPECT_EQ(read_sim_name("sim,version=" + std::string(32, 'v'))->options.version.size(), 32u);
}

}  // namespace
