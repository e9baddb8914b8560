#pragma once
// The two programs a connection may call: the core channel's, over the links
// of CoreLinks, and the abort channel's.

#include <set>
#include <string>

#include "core_links.h"
#include "rpc_call.h"

namespace vxi11 {

// The core channel of one connection: it remembers the links it opened, so
// that a connection lost destroys them.
class CoreChannel : public rpc::Program {
 public:
  CoreChannel(CoreLinks& links, std::string peer) : links_(links), peer_(std::move(peer)) {}
  ~CoreChannel() override;
  CoreChannel(const CoreChannel&) = delete;
  CoreChannel& operator=(const CoreChannel&) = delete;

  rpcprog_t number() const override { return core_program; }
  rpcvers_t version() const override { return core_version; }
  void serve(rpcproc_t procedure, rpc::Call& call) override;

 private:
  CoreLinks& links_;
  std::string peer_;
  std::set<Device_Link> opened_;
};

class AbortChannel : public rpc::Program {
 public:
  explicit AbortChannel(CoreLinks& links) : links_(links) {}
  rpcprog_t number() const override { return abort_program; }
  rpcvers_t version() const override { return abort_version; }
  void serve(rpcproc_t procedure, rpc::Call& call) override;

 private:
  CoreLinks& links_;
};

}  // namespace vxi11
