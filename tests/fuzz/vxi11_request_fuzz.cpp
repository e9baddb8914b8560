// Arbitrary bytes as one record on a VXI-11 channel (the first byte picks the
// core or the abort channel): the call header, the arguments of every
// procedure, and what the links do with them, over an instrument that answers
// at once. A record that is a call must get a reply to its own xid.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ondaro-server/vxi11/channels.h"

namespace {

class AtOnceInstrument : public server::InstrumentLinks {
 public:
  std::optional<server::LinkId> open_link(std::string_view, std::string_view) override {
    if (open_ >= 32) return std::nullopt;
    ++open_;
    return ++last_;
  }
  void close_link(server::LinkId) override { --open_; }
  server::Execution execute(server::LinkId, std::string_view message,
                            std::chrono::milliseconds) override {
    return {server::ExecuteResult::done, message.ends_with('?') ? "1\n" : ""};
  }
  std::uint8_t status_byte(server::LinkId) override { return 0; }
  server::Execution trigger(server::LinkId, std::chrono::milliseconds) override { return {}; }
  void device_clear(server::LinkId) override {}
  server::LockResult lock(server::LinkId, std::chrono::milliseconds) override {
    return server::LockResult::taken;
  }
  bool unlock(server::LinkId) override { return true; }
  std::string identity() override { return "ONDARO,full,sim,1.0"; }

 private:
  int open_ = 0;
  server::LinkId last_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AtOnceInstrument instrument;
  static vxi11::CoreLinks links({{&instrument, 64 * 1024}}, 1, nullptr);
  if (size < 1) return 0;
  const std::string record(reinterpret_cast<const char*>(data) + 1, size - 1);
  vxi11::CoreChannel core(links, "fuzz");
  vxi11::AbortChannel abort(links);
  rpc::Program& program = data[0] & 1 ? static_cast<rpc::Program&>(abort) : core;
  const auto reply = rpc::answer_record(record, program);
  if (reply && (reply->size() < 4 || reply->compare(0, 4, record, 0, 4) != 0)) std::abort();
  return 0;
}
