#pragma once
// One ONC RPC call, from the record that holds it to the record of its reply:
// the call header through libtirpc's xdr_callmsg, the arguments and results
// through the routines rpcgen made, the reply header through xdr_replymsg.

#include <optional>
#include <string>
#include <string_view>

#include "protocol.h"

namespace rpc {

// The XDR routine of no data: the arguments or the results of a procedure
// without them.
inline bool_t no_data(XDR*, int*) { return TRUE; }

// A call being answered. A procedure's server calls answer() once; a call that
// is not answered gets PROC_UNAVAIL.
class Call {
 public:
  Call(XDR& arguments, std::uint32_t xid) : arguments_(arguments), xid_(xid) {}

  // Decodes an Args with `decode`, has `serve` make the Result, encodes it with
  // `encode`. Arguments that do not decode are answered GARBAGE_ARGS.
  template <class Args, class Result, class Serve>
  void answer(bool_t (*decode)(XDR*, Args*), bool_t (*encode)(XDR*, Result*), Serve&& serve) {
    Args args{};
    const bool decoded = decode(&arguments_, &args);
    if (decoded) {
      Result result = serve(args);
      succeed(reinterpret_cast<xdrproc_t>(encode), &result);
    } else {
      refuse_arguments();
    }
    // Whatever the decoder allocated, also when it stopped halfway.
    xdr_free(reinterpret_cast<xdrproc_t>(decode), reinterpret_cast<char*>(&args));
  }
  // NULLPROC, and any procedure without arguments or results.
  void answer_void() { succeed(reinterpret_cast<xdrproc_t>(no_data), nullptr); }

  // The encoded reply record; empty until answered.
  std::string take_reply() { return std::move(reply_); }
  bool answered() const { return !reply_.empty(); }

  void refuse_procedure();
  void refuse_arguments();

 private:
  void succeed(xdrproc_t encode, void* result);

  XDR& arguments_;
  std::uint32_t xid_;
  std::string reply_;
};

// A program's server: given the procedure number, answers the call.
class Program {
 public:
  virtual ~Program() = default;
  virtual rpcprog_t number() const = 0;
  virtual rpcvers_t version() const = 0;
  virtual void serve(rpcproc_t procedure, Call& call) = 0;
};

// The reply record to `record`, or nullopt when the record is no RPC call
// (the connection is then not worth keeping).
std::optional<std::string> answer_record(std::string_view record, Program& program);

}  // namespace rpc
