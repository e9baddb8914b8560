// An instrument's links as a transport uses them, on the simulated instrument
// through a worker process of ondaro-server's own: the lock between links, the
// most links, the raw socket's answer to a link that does not hold the lock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "instrument_process.h"
#include "raw_socket.h"

namespace {

using namespace std::chrono_literals;
using server::ExecuteResult;
using server::LockResult;

class InstrumentLinksTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so links, locks and error queues don't carry
  // over from one to the next. The 3 is the most links open at once;
  // TheMostLinksThenNoneUntilOneCloses depends on it, as its fourth open_link must fail.
  server::InstrumentProcess instrument{
      {ONDARO_SERVER, "full", "sim"}, "instrument 0 (sim)", 3, 60s};
};

TEST_F(InstrumentLinksTest, ALockHeldElsewhereRefusesAfterTheWaitThenPassesWhenReleased) {
  const auto a = instrument.open_link("test", "a");
  const auto b = instrument.open_link("test", "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(instrument.lock(*a, 0ms), LockResult::taken);
  EXPECT_EQ(instrument.lock(*a, 0ms), LockResult::taken);  // a holder takes it again
  EXPECT_EQ(instrument.lock(*b, 50ms), LockResult::held_elsewhere);
  // Timed to show that the refusal comes after the full 100 ms wait and not at once. Only the
  // lower bound is checked, so a slow machine can't fail it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(instrument.execute(*b, "*IDN?", 100ms).result, ExecuteResult::locked);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  const server::Execution held = instrument.execute(*a, "*IDN?", 0ms);
  EXPECT_EQ(held.result, ExecuteResult::done);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the reply free.
  EXPECT_EQ(held.reply.rfind("ONDARO,full,sim,", 0), 0u) << held.reply;
  EXPECT_FALSE(instrument.unlock(*b));
  // A waiting link gets the lock as soon as it is released.
  auto waiting = std::async(std::launch::async, [&] { return instrument.lock(*b, 5s); });
  // Gives the other thread time to be waiting inside lock() before the release. If it starts late,
  // lock() finds the lock free and the test still passes, but without having exercised the wait.
  std::this_thread::sleep_for(50ms);
  // One unlock frees the lock although this link took it twice: repeated locks are not counted.
  EXPECT_TRUE(instrument.unlock(*a));
  EXPECT_EQ(waiting.get(), LockResult::taken);
  EXPECT_EQ(instrument.execute(*a, "*IDN?", 0ms).result, ExecuteResult::locked);
  // Closing the holder releases the lock.
  instrument.close_link(*b);
  EXPECT_EQ(instrument.execute(*a, "*IDN?", 0ms).result, ExecuteResult::done);
  // A closed link's id is told link_gone even though the lock is free by now.
  EXPECT_EQ(instrument.lock(*b, 0ms), LockResult::link_gone);
  EXPECT_EQ(instrument.execute(*b, "*IDN?", 0ms).result, ExecuteResult::link_gone);
  instrument.close_link(*a);
}

TEST_F(InstrumentLinksTest, EachLinkHasItsOwnErrorQueueAndStatusByte) {
  const auto a = instrument.open_link("test", "a");
  const auto b = instrument.open_link("test", "b");
  ASSERT_TRUE(a && b);
  instrument.execute(*a, "NO:SUCH:COMMAND", 0ms);
  EXPECT_EQ(instrument.status_byte(*a) & 4, 4);  // an error is available
  EXPECT_EQ(instrument.status_byte(*b), 0);
  EXPECT_EQ(instrument.execute(*b, "SYST:ERR?", 0ms).reply, "0,\"No error\"\n");
  // A device clear keeps the error queue.
  instrument.device_clear(*a);
  // Reading the error also removes it, so the next SYST:ERR? on this link gives the trigger's
  // error and not this one again.
  EXPECT_EQ(instrument.execute(*a, "SYST:ERR?", 0ms).reply,
            "-113,\"Undefined header;NO:SUCH:COMMAND\"\n");
  EXPECT_EQ(instrument.trigger(*a, 0ms).result, ExecuteResult::done);  // no waveform: an error
  EXPECT_EQ(instrument.execute(*a, "SYST:ERR?", 0ms).reply.rfind("-221,", 0), 0u);
  instrument.close_link(*a);
  instrument.close_link(*b);
}

TEST_F(InstrumentLinksTest, TheMostLinksThenNoneUntilOneCloses) {
  std::vector<server::LinkId> links;
  for (int i = 0; i < 3; ++i) links.push_back(*instrument.open_link("test", "many"));
  EXPECT_FALSE(instrument.open_link("test", "one more"));
  instrument.close_link(links.back());
  // The new id replaces the closed one in the vector, so the loop below closes each open link
  // exactly once and the count can return to 0.
  links.back() = *instrument.open_link("test", "again");
  for (const server::LinkId link : links) instrument.close_link(link);
  EXPECT_EQ(instrument.open_links(), 0u);
}

TEST_F(InstrumentLinksTest, ARawSocketLinkMeetingTheLockIsToldSo) {
  std::vector<server::ServedInstrument> served = {{instrument, "sim", "full", 0}};
  server::ServerOptions options;
  // Port 0 lets the system pick a free port; the one in use is read back from served[0].scpi_port
  // for the connect below.
  options.scpi_port = 0;
  const auto transport = server::start_raw_socket(served, options);
  const auto holder = instrument.open_link("test", "holder");
  ASSERT_EQ(instrument.lock(*holder, 0ms), LockResult::taken);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(served[0].scpi_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string query = "*IDN?\n";
  ASSERT_EQ(send(client, query.data(), query.size(), 0), static_cast<ssize_t>(query.size()));
  std::string answer;
  // Reading one byte at a time stops right at the newline, so nothing of a later reply is
  // consumed; a closed connection ends the loop too.
  char c = 0;
  while (recv(client, &c, 1, 0) == 1 && c != '\n') answer += c;
  EXPECT_EQ(answer, "-200,\"Execution error;locked by another link; nothing was executed\"");
  // The refused client stays connected: the same query on the same socket must succeed once the
  // lock is released.
  instrument.unlock(*holder);
  ASSERT_EQ(send(client, query.data(), query.size(), 0), static_cast<ssize_t>(query.size()));
  answer.clear();
  while (recv(client, &c, 1, 0) == 1 && c != '\n') answer += c;
  EXPECT_EQ(answer.rfind("ONDARO,full,sim,", 0), 0u) << answer;
  close(client);
  instrument.close_link(*holder);
}

}  // namespace
