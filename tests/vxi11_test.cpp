// The VXI-11 transport against a stand-in instrument, driven by libtirpc's own
// client over loopback: links and device names, messages cut by END and by
// their SCPI text, reads in pieces, the lock and its waits, the abort channel,
// connections lost, and records no client should send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ondaro-server/vxi11/protocol.h"
#include "tools/ondaro-server/vxi11/server.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// An instrument that answers *IDN?, keeps every message it executes, holds a
// lock as the real one does, and takes a second over "SLOW".
class StandInInstrument : public server::InstrumentLinks {
 public:
  explicit StandInInstrument(std::string identity, std::size_t max_links = 32)
      : identity_(std::move(identity)), max_links_(max_links) {}

  std::optional<server::LinkId> open_link(std::string_view, std::string_view) override {
    std::lock_guard hold(mutex_);
    if (open_.size() >= max_links_) return std::nullopt;
    open_.push_back(++last_link_);
    return last_link_;
  }
  void close_link(server::LinkId link) override {
    std::lock_guard hold(mutex_);
    std::erase(open_, link);
    if (holder_ == link) holder_ = 0;
    closed_.push_back(link);
    changed_.notify_all();
  }
  server::Execution execute(server::LinkId link, std::string_view message,
                            milliseconds lock_wait) override {
    std::unique_lock hold(mutex_);
    if (!wait_for_lock(hold, link, lock_wait)) return {server::ExecuteResult::locked, ""};
    messages_.emplace_back(message);
    if (message == "SLOW") {
      hold.unlock();
      std::this_thread::sleep_for(1s);
      return {};
    }
    if (message == "*IDN?") return {server::ExecuteResult::done, identity_ + "\n"};
    if (message == "TWO?") return {server::ExecuteResult::done, "first;second\n"};
    return {};
  }
  std::uint8_t status_byte(server::LinkId) override { return 0x04; }
  server::Execution trigger(server::LinkId link, milliseconds lock_wait) override {
    std::unique_lock hold(mutex_);
    if (!wait_for_lock(hold, link, lock_wait)) return {server::ExecuteResult::locked, ""};
    messages_.emplace_back("<trigger>");
    return {};
  }
  void device_clear(server::LinkId) override {
    std::lock_guard hold(mutex_);
    messages_.emplace_back("<clear>");
  }
  server::LockResult lock(server::LinkId link, milliseconds wait) override {
    std::unique_lock hold(mutex_);
    if (!wait_for_lock(hold, link, wait)) return server::LockResult::held_elsewhere;
    holder_ = link;
    return server::LockResult::taken;
  }
  bool unlock(server::LinkId link) override {
    std::lock_guard hold(mutex_);
    if (holder_ != link) return false;
    holder_ = 0;
    changed_.notify_all();
    return true;
  }
  std::string identity() override { return identity_; }

  std::vector<std::string> messages() {
    std::lock_guard hold(mutex_);
    return messages_;
  }
  std::size_t open_links() {
    std::lock_guard hold(mutex_);
    return open_.size();
  }
  // Waits until no link is open, for a connection's end seen by the server.
  bool all_closed_within(milliseconds wait) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, wait, [&] { return open_.empty(); });
  }

 private:
  bool wait_for_lock(std::unique_lock<std::mutex>& hold, server::LinkId link, milliseconds wait) {
    return changed_.wait_for(hold, wait, [&] { return holder_ == 0 || holder_ == link; });
  }

  std::string identity_;
  std::size_t max_links_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<server::LinkId> open_;
  std::vector<server::LinkId> closed_;
  std::vector<std::string> messages_;
  server::LinkId last_link_ = 0;
  server::LinkId holder_ = 0;
};

constexpr std::size_t max_message = 64 * 1024;

// A client of one channel over its own TCP connection, as libtirpc makes it.
class Client {
 public:
  Client(std::uint16_t port, rpcprog_t program, rpcvers_t version) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socket = RPC_ANYSOCK;
    client_ = clnttcp_create(&address, program, version, &socket, 0, 0);
    if (!client_) throw std::runtime_error(clnt_spcreateerror("clnttcp_create"));
  }
  ~Client() { clnt_destroy(client_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  template <class Args, class Result>
  clnt_stat call(rpcproc_t procedure, bool_t (*encode)(XDR*, Args*), const Args& args,
                 bool_t (*decode)(XDR*, Result*), Result& result) {
    const timeval patience{20, 0};
    return clnt_call(client_, procedure, reinterpret_cast<xdrproc_t>(encode),
                     reinterpret_cast<caddr_t>(const_cast<Args*>(&args)),
                     reinterpret_cast<xdrproc_t>(decode), reinterpret_cast<caddr_t>(&result),
                     patience);
  }

 private:
  CLIENT* client_ = nullptr;
};

class CoreClient : public Client {
 public:
  explicit CoreClient(std::uint16_t port)
      : Client(port, vxi11::core_program, vxi11::core_version) {}

  Create_LinkResp create_link(const std::string& device, bool lock = false,
                              unsigned long lock_timeout = 0) {
    Create_LinkParms parms{};
    parms.clientId = 1;
    parms.lockDevice = lock;
    parms.lock_timeout = lock_timeout;
    parms.device = const_cast<char*>(device.c_str());
    Create_LinkResp response{};
    EXPECT_EQ(call(vxi11::procedure::create_link_call, xdr_Create_LinkParms, parms,
                   xdr_Create_LinkResp, response),
              RPC_SUCCESS);
    return response;
  }
  Device_WriteResp write(Device_Link lid, std::string_view data,
                         Device_Flags flags = vxi11::flag::end, unsigned long lock_timeout = 0) {
    Device_WriteParms parms{};
    parms.lid = lid;
    parms.io_timeout = 1000;
    parms.lock_timeout = lock_timeout;
    parms.flags = flags;
    parms.data.data_len = static_cast<u_int>(data.size());
    parms.data.data_val = const_cast<char*>(data.data());
    Device_WriteResp response{};
    EXPECT_EQ(call(vxi11::procedure::write_call, xdr_Device_WriteParms, parms, xdr_Device_WriteResp,
                   response),
              RPC_SUCCESS);
    return response;
  }
  struct Read {
    Device_ErrorCode error;
    long reason;
    std::string data;
  };
  Read read(Device_Link lid, unsigned long request_size = 65536, Device_Flags flags = 0,
            char term_char = 0) {
    Device_ReadParms parms{};
    parms.lid = lid;
    parms.requestSize = request_size;
    parms.io_timeout = 1000;
    parms.flags = flags;
    parms.termChar = term_char;
    Device_ReadResp response{};
    EXPECT_EQ(call(vxi11::procedure::read_call, xdr_Device_ReadParms, parms, xdr_Device_ReadResp,
                   response),
              RPC_SUCCESS);
    Read read{response.error, response.reason,
              std::string(response.data.data_val, response.data.data_len)};
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&response));
    return read;
  }
  Device_ErrorCode generic(rpcproc_t procedure, Device_Link lid, Device_Flags flags = 0,
                           unsigned long lock_timeout = 0) {
    Device_GenericParms parms{lid, flags, lock_timeout, 1000};
    Device_Error response{};
    EXPECT_EQ(call(procedure, xdr_Device_GenericParms, parms, xdr_Device_Error, response),
              RPC_SUCCESS);
    return response.error;
  }
  Device_ReadStbResp read_status(Device_Link lid) {
    Device_GenericParms parms{lid, 0, 0, 1000};
    Device_ReadStbResp response{};
    EXPECT_EQ(call(vxi11::procedure::read_status_call, xdr_Device_GenericParms, parms,
                   xdr_Device_ReadStbResp, response),
              RPC_SUCCESS);
    return response;
  }
  Device_ErrorCode lock(Device_Link lid, Device_Flags flags = 0, unsigned long lock_timeout = 0) {
    Device_LockParms parms{lid, flags, lock_timeout};
    Device_Error response{};
    EXPECT_EQ(
        call(vxi11::procedure::lock_call, xdr_Device_LockParms, parms, xdr_Device_Error, response),
        RPC_SUCCESS);
    return response.error;
  }
  Device_ErrorCode on_link(rpcproc_t procedure, Device_Link lid) {
    Device_Error response{};
    EXPECT_EQ(call(procedure, xdr_Device_Link, lid, xdr_Device_Error, response), RPC_SUCCESS);
    return response.error;
  }
};

class Vxi11Test : public ::testing::Test {
 protected:
  Vxi11Test()
      : server_({{&full_, max_message}, {&compact_, max_message}},
                vxi11::ServerOptions{.listen = {"127.0.0.1"},
                                     .register_with_rpcbind = false,
                                     .log = [](std::string_view) {}}) {}

  StandInInstrument full_{"ONDARO,full,sim,1.0"};
  StandInInstrument compact_{"ONDARO,compact,sim,1.0"};
  vxi11::Server server_;
};

TEST_F(Vxi11Test, DeviceNamesPickTheInstrumentsInOrder) {
  CoreClient client(server_.core_port());
  const struct {
    const char* device;
    Device_ErrorCode error;
    StandInInstrument* instrument;
  } cases[] = {
      {"inst0", vxi11::error::none, &full_},
      {"inst1", vxi11::error::none, &compact_},
      {"INST1", vxi11::error::none, &compact_},
      {"inst2", vxi11::error::not_accessible, nullptr},
      {"inst01", vxi11::error::not_accessible, nullptr},
      {"inst", vxi11::error::not_accessible, nullptr},
      {"gpib0,5", vxi11::error::not_accessible, nullptr},
      {"", vxi11::error::not_accessible, nullptr},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.device);
    const Create_LinkResp link = client.create_link(each.device);
    EXPECT_EQ(link.error, each.error);
    if (!each.instrument) continue;
    EXPECT_EQ(link.abortPort, server_.abort_port());
    EXPECT_EQ(link.maxRecvSize, vxi11::max_data);
    ASSERT_EQ(client.write(link.lid, "*IDN?\n").error, vxi11::error::none);
    const auto read = client.read(link.lid);
    EXPECT_EQ(read.error, vxi11::error::none);
    EXPECT_EQ(read.data, each.instrument->identity() + "\n");
    EXPECT_EQ(read.reason, vxi11::reason::end);
  }
}

// Where a message ends: at END, or where its SCPI text ends, blocks counted,
// however the client cut it into writes.
TEST_F(Vxi11Test, MessagesEndAtEndOrWhereTheirTextEnds) {
  std::string block_data(3000, 'x');
  block_data[100] = '\n';  // an LF inside a block ends nothing
  const std::string block = "DATA:ARB w,#43000" + block_data;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Device_Flags>> writes;
    std::vector<std::string> messages;
  } cases[] = {
      {"one write with END, no LF", {{"*IDN?", vxi11::flag::end}}, {"*IDN?"}},
      {"one write with END and LF", {{"*IDN?\n", vxi11::flag::end}}, {"*IDN?"}},
      {"a long write without END, as pyvisa-py sends one", {{block + "\n", 0}}, {block}},
      {"a block cut over writes, END on the last",
       {{block.substr(0, 1024), 0},
        {block.substr(1024, 1024), 0},
        {block.substr(2048), vxi11::flag::end}},
       {block}},
      {"two messages in one write", {{"A 1\nB 2\n", 0}}, {"A 1", "B 2"}},
      {"text cut mid-header, END on the last",
       {{"OUTP", 0}, {" ON", vxi11::flag::end}},
       {"OUTP ON"}},
  };
  CoreClient client(server_.core_port());
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const Create_LinkResp link = client.create_link("inst0");
    const std::size_t before = full_.messages().size();
    for (const auto& [data, flags] : each.writes) {
      const Device_WriteResp written = client.write(link.lid, data, flags);
      EXPECT_EQ(written.error, vxi11::error::none);
      EXPECT_EQ(written.size, data.size());
    }
    const auto messages = full_.messages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(before),
                                       messages.end()),
              each.messages);
    EXPECT_EQ(client.on_link(vxi11::procedure::destroy_link_call, link.lid), vxi11::error::none);
  }
}

TEST_F(Vxi11Test, ReadsGiveTheResponseInPiecesEndingAtRequestSizeTermCharOrEnd) {
  CoreClient client(server_.core_port());
  const Create_LinkResp link = client.create_link("inst0");
  ASSERT_EQ(client.write(link.lid, "TWO?\n").error, vxi11::error::none);
  auto piece = client.read(link.lid, 4);
  EXPECT_EQ(piece.data, "firs");
  EXPECT_EQ(piece.reason, vxi11::reason::request_count);
  piece = client.read(link.lid, 100, vxi11::flag::term_char_set, ';');
  EXPECT_EQ(piece.data, "t;");
  EXPECT_EQ(piece.reason, vxi11::reason::term_char);
  piece = client.read(link.lid, 100, vxi11::flag::term_char_set, '\n');
  EXPECT_EQ(piece.data, "second\n");
  EXPECT_EQ(piece.reason, vxi11::reason::term_char | vxi11::reason::end);
  // Nothing asked, nothing to read: a time-out, as no response will come.
  EXPECT_EQ(client.read(link.lid).error, vxi11::error::io_timeout);
}

TEST_F(Vxi11Test, StatusByteTellsOfAPendingResponseAndClearDiscardsIt) {
  CoreClient client(server_.core_port());
  const Create_LinkResp link = client.create_link("inst0");
  EXPECT_EQ(client.read_status(link.lid).stb, 0x04);
  ASSERT_EQ(client.write(link.lid, "*IDN?\n").error, vxi11::error::none);
  EXPECT_EQ(client.read_status(link.lid).stb, 0x04 | 0x10);
  EXPECT_EQ(client.generic(vxi11::procedure::clear_call, link.lid), vxi11::error::none);
  EXPECT_EQ(full_.messages().back(), "<clear>");
  EXPECT_EQ(client.read_status(link.lid).stb, 0x04);
  EXPECT_EQ(client.read(link.lid).error, vxi11::error::io_timeout);
  // A half message is gone too.
  ASSERT_EQ(client.write(link.lid, "*ID", 0).error, vxi11::error::none);
  EXPECT_EQ(client.generic(vxi11::procedure::clear_call, link.lid), vxi11::error::none);
  ASSERT_EQ(client.write(link.lid, "*IDN?\n").error, vxi11::error::none);
  EXPECT_EQ(full_.messages().back(), "*IDN?");
  EXPECT_EQ(client.generic(vxi11::procedure::trigger_call, link.lid), vxi11::error::none);
  EXPECT_EQ(full_.messages().back(), "<trigger>");
}

TEST_F(Vxi11Test, OneLinkHoldsTheLockAndOthersWaitOnlyAsLongAsTheyAsk) {
  CoreClient first(server_.core_port());
  CoreClient second(server_.core_port());
  const Create_LinkResp holder = first.create_link("inst0");
  const Create_LinkResp other = second.create_link("inst0");
  const Create_LinkResp elsewhere = second.create_link("inst1");
  ASSERT_EQ(first.lock(holder.lid), vxi11::error::none);

  // Without waitlock the answer is at once; with it, after lock_timeout.
  EXPECT_EQ(second.lock(other.lid), vxi11::error::locked_elsewhere);
  EXPECT_EQ(second.write(other.lid, "*IDN?\n").error, vxi11::error::locked_elsewhere);
  const auto start = steady_clock::now();
  EXPECT_EQ(
      second.write(other.lid, "*IDN?\n", vxi11::flag::end | vxi11::flag::wait_lock, 300).error,
      vxi11::error::locked_elsewhere);
  EXPECT_GE(steady_clock::now() - start, 300ms);
  EXPECT_EQ(second.on_link(vxi11::procedure::unlock_call, other.lid), vxi11::error::no_lock_held);
  EXPECT_EQ(second.create_link("inst0", true, 0).error, vxi11::error::locked_elsewhere);
  // The other instrument is not locked.
  EXPECT_EQ(second.write(elsewhere.lid, "*IDN?\n").error, vxi11::error::none);
  EXPECT_EQ(first.write(holder.lid, "*IDN?\n").error, vxi11::error::none);

  // A waiting link takes the lock as soon as it is released.
  auto waiting = std::async(std::launch::async,
                            [&] { return second.lock(other.lid, vxi11::flag::wait_lock, 10000); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first.on_link(vxi11::procedure::unlock_call, holder.lid), vxi11::error::none);
  EXPECT_EQ(waiting.get(), vxi11::error::none);
  EXPECT_EQ(first.write(holder.lid, "*IDN?\n").error, vxi11::error::locked_elsewhere);
}

TEST_F(Vxi11Test, TheAbortChannelEndsAWaitForTheLock) {
  CoreClient first(server_.core_port());
  CoreClient second(server_.core_port());
  Client abort_channel(server_.abort_port(), vxi11::abort_program, vxi11::abort_version);
  const Create_LinkResp holder = first.create_link("inst0", true, 0);
  ASSERT_EQ(holder.error, vxi11::error::none);
  const Create_LinkResp other = second.create_link("inst0");
  const auto start = steady_clock::now();
  auto waiting = std::async(std::launch::async,
                            [&] { return second.lock(other.lid, vxi11::flag::wait_lock, 20000); });
  std::this_thread::sleep_for(200ms);
  Device_Error aborted{};
  ASSERT_EQ(abort_channel.call(vxi11::procedure::abort_call, xdr_Device_Link, other.lid,
                               xdr_Device_Error, aborted),
            RPC_SUCCESS);
  EXPECT_EQ(aborted.error, vxi11::error::none);
  EXPECT_EQ(waiting.get(), vxi11::error::aborted);
  EXPECT_LT(steady_clock::now() - start, 5s);
  const Device_Link unknown = 999999;
  ASSERT_EQ(abort_channel.call(vxi11::procedure::abort_call, xdr_Device_Link, unknown,
                               xdr_Device_Error, aborted),
            RPC_SUCCESS);
  EXPECT_EQ(aborted.error, vxi11::error::invalid_link);
}

TEST_F(Vxi11Test, AConnectionLostDestroysItsLinksAndReleasesTheLock) {
  {
    CoreClient client(server_.core_port());
    const Create_LinkResp link = client.create_link("inst0", true, 0);
    ASSERT_EQ(link.error, vxi11::error::none);
    client.create_link("inst0");
    EXPECT_EQ(full_.open_links(), 2u);
  }
  EXPECT_TRUE(full_.all_closed_within(5s));
  CoreClient client(server_.core_port());
  EXPECT_EQ(client.lock(client.create_link("inst0").lid), vxi11::error::none);
}

TEST_F(Vxi11Test, LinksBeyondTheInstrumentsMostAreRefused) {
  StandInInstrument small("ONDARO,full,sim,1.0", 2);
  vxi11::Server server({{&small, max_message}},
                       vxi11::ServerOptions{.register_with_rpcbind = false, .log = nullptr});
  CoreClient client(server.core_port());
  EXPECT_EQ(client.create_link("inst0").error, vxi11::error::none);
  EXPECT_EQ(client.create_link("inst0").error, vxi11::error::none);
  EXPECT_EQ(client.create_link("inst0").error, vxi11::error::out_of_resources);
}

TEST_F(Vxi11Test, IdleConnectionsAndConnectionsBeyondTheMostAreClosed) {
  StandInInstrument instrument("ONDARO,full,sim,1.0");
  vxi11::Server server({{&instrument, max_message}},
                       vxi11::ServerOptions{.idle_timeout = 300ms,
                                            .max_connections = 2,
                                            .register_with_rpcbind = false,
                                            .log = nullptr});
  CoreClient first(server.core_port());
  CoreClient second(server.core_port());
  ASSERT_EQ(first.create_link("inst0").error, vxi11::error::none);
  ASSERT_EQ(second.create_link("inst0").error, vxi11::error::none);
  EXPECT_EQ(instrument.open_links(), 2u);
  // A third connection is closed before it is served.
  CoreClient third(server.core_port());
  Create_LinkParms parms{};
  parms.device = const_cast<char*>("inst0");
  Create_LinkResp refused{};
  EXPECT_NE(third.call(vxi11::procedure::create_link_call, xdr_Create_LinkParms, parms,
                       xdr_Create_LinkResp, refused),
            RPC_SUCCESS);
  // The first two say nothing more: they are closed, and their links with them.
  EXPECT_TRUE(instrument.all_closed_within(5s));
}

TEST_F(Vxi11Test, UnknownLinksProceduresAndVersionsAreRefused) {
  CoreClient client(server_.core_port());
  EXPECT_EQ(client.write(12345, "*IDN?\n").error, vxi11::error::invalid_link);
  EXPECT_EQ(client.read(12345).error, vxi11::error::invalid_link);
  EXPECT_EQ(client.on_link(vxi11::procedure::destroy_link_call, 12345), vxi11::error::invalid_link);
  const Create_LinkResp link = client.create_link("inst0");
  EXPECT_EQ(client.generic(vxi11::procedure::remote_call, link.lid), vxi11::error::none);
  Device_Error none{};
  Device_Link lid = link.lid;
  EXPECT_EQ(client.call(21, xdr_Device_Link, lid, xdr_Device_Error, none), RPC_PROCUNAVAIL);
  Client wrong_version(server_.core_port(), vxi11::core_program, 2);
  EXPECT_EQ(wrong_version.call(vxi11::procedure::destroy_link_call, xdr_Device_Link, lid,
                               xdr_Device_Error, none),
            RPC_PROGVERSMISMATCH);
  Client wrong_program(server_.core_port(), vxi11::abort_program, vxi11::abort_version);
  EXPECT_EQ(wrong_program.call(vxi11::procedure::abort_call, xdr_Device_Link, lid, xdr_Device_Error,
                               none),
            RPC_PROGUNAVAIL);
  // Arguments cut short.
  EXPECT_EQ(client.call(vxi11::procedure::lock_call, xdr_Device_Link, lid, xdr_Device_Error, none),
            RPC_CANTDECODEARGS);
  EXPECT_EQ(client.write(link.lid, "*IDN?\n").error, vxi11::error::none);
}

TEST_F(Vxi11Test, AMessageBeyondTheMostClosesTheLinkAndTheServerGoesOn) {
  CoreClient client(server_.core_port());
  const Create_LinkResp link = client.create_link("inst0");
  const std::string part(60 * 1024, 'x');
  EXPECT_EQ(client.write(link.lid, "DATA:ARB w," + part, 0).error, vxi11::error::none);
  EXPECT_EQ(client.write(link.lid, part, 0).error, vxi11::error::io_error);
  EXPECT_EQ(client.write(link.lid, "*IDN?\n").error, vxi11::error::invalid_link);
  EXPECT_EQ(full_.open_links(), 0u);
  const Create_LinkResp again = client.create_link("inst0");
  EXPECT_EQ(client.write(again.lid, "*IDN?\n").error, vxi11::error::none);
}

// Raw bytes on the core port that no RPC client sends.
TEST_F(Vxi11Test, RecordsNoClientSendsCloseOnlyTheirConnection) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a record longer than any call", std::string("\x7f\xff\xff\xff", 4) + "abcd"},
      {"a record that is no call", std::string("\x80\x00\x00\x08", 4) + std::string(8, '\xff')},
      {"a header cut short", std::string("\x80\x00", 2)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_.core_port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(socket, each.bytes.data(), each.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(each.bytes.size()));
    if (each.bytes.size() > 4) {
      char byte = 0;
      EXPECT_EQ(::recv(socket, &byte, 1, 0), 0);  // closed by the server, nothing answered
    }
    ::close(socket);
    CoreClient client(server_.core_port());
    EXPECT_EQ(client.create_link("inst0").error, vxi11::error::none);
  }
}

TEST_F(Vxi11Test, ALongCallOnOneLinkStallsNoOther) {
  CoreClient slow(server_.core_port());
  CoreClient quick(server_.core_port());
  const Create_LinkResp slow_link = slow.create_link("inst1");
  const Create_LinkResp quick_link = quick.create_link("inst0");
  auto slow_write =
      std::async(std::launch::async, [&] { return slow.write(slow_link.lid, "SLOW\n"); });
  std::this_thread::sleep_for(100ms);
  const auto start = steady_clock::now();
  EXPECT_EQ(quick.write(quick_link.lid, "*IDN?\n").error, vxi11::error::none);
  EXPECT_EQ(quick.read(quick_link.lid).data, "ONDARO,full,sim,1.0\n");
  EXPECT_LT(steady_clock::now() - start, 500ms);
  EXPECT_EQ(slow_write.get().error, vxi11::error::none);
}

}  // namespace
