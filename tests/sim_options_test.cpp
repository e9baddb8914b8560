#include "options.h"

#include <gtest/gtest.h>

namespace {

TEST(SimOptions, Defaults) {
  auto options = sim::parse_options("sim");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->speed, sim::BusSpeed::high);
  EXPECT_EQ(options->status, 1);
  EXPECT_EQ(options->busy_ms, 0u);
  EXPECT_FALSE(options->busy_forever);
  EXPECT_TRUE(options->link_up);
  EXPECT_EQ(options->reply_length, 64u);
  EXPECT_TRUE(options->capture_path.empty());
}

TEST(SimOptions, EveryKey) {
  auto options = sim::parse_options(
      "sim,speed=full,version=FW 2.5,status=255,busy=20,link=down,reply=10,capture=/tmp/x.pcap");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->speed, sim::BusSpeed::full);
  EXPECT_EQ(options->version, "FW 2.5");
  EXPECT_EQ(options->status, 255);
  EXPECT_EQ(options->busy_ms, 20u);
  EXPECT_FALSE(options->link_up);
  EXPECT_EQ(options->reply_length, 10u);
  EXPECT_EQ(options->capture_path, "/tmp/x.pcap");

  EXPECT_TRUE(sim::parse_options("sim,busy=forever")->busy_forever);
  EXPECT_FALSE(sim::parse_options("sim,reply=none")->reply_length);
  EXPECT_EQ(sim::parse_options("sim,reply=64")->reply_length, 64u);
  EXPECT_EQ(sim::parse_options("sim,version=" + std::string(32, 'v'))->version.size(), 32u);
}

TEST(SimOptions, RefusesUnknownKeysAndMalformedValues) {
  for (const char* name : {"simx",
                           "si",
                           "",
                           "sim,",
                           "sim,,speed=high",
                           "sim,speed",
                           "sim,speed=low",
                           "sim,colour=red",
                           "sim,status=0",
                           "sim,status=256",
                           "sim,status=1x",
                           "sim,status=-1",
                           "sim,busy=",
                           "sim,busy=never",
                           "sim,link=sideways",
                           "sim,reply=0",
                           "sim,reply=65",
                           "sim,reply=some",
                           "sim,capture=",
                           "sim,version=123456789012345678901234567890123"}) {
    EXPECT_FALSE(sim::parse_options(name)) << name;
  }
}

}  // namespace
