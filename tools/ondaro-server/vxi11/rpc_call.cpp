/*
 * Turns one call record into one reply record. answer_record() decodes the call header, refuses a
 * call for another program or version, and otherwise hands the program a Call that reads its
 * arguments from the same XDR stream, just past the header. Results and refusals alike end in
 * encode_reply(), so the header and what follows it are written in one pass.
 */
#include "rpc_call.h"

#include <array>

namespace rpc {
namespace {

// The reply header before the results: xid, direction, reply status, the
// verifier (flavor, length, no body), accept status, and for a mismatch the
// two versions.
constexpr std::size_t reply_header_size = 9 * 4;

// The memory stream cannot grow, so the buffer is made large enough first and then cut to the
// bytes written: a success without results takes 6 words, 24 bytes. A failed encoding gives an
// empty string, which answered() reads as no answer yet.
std::string encode_reply(rpc_msg& reply, std::size_t results_size) {
  std::string record(reply_header_size + results_size, '\0');
  XDR out;
  xdrmem_create(&out, record.data(), static_cast<u_int>(record.size()), XDR_ENCODE);
  const bool encoded = xdr_replymsg(&out, &reply);
  record.resize(encoded ? xdr_getpos(&out) : 0);
  xdr_destroy(&out);
  return record;
}

rpc_msg accepted(std::uint32_t xid, accept_stat status) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.acpted_rply.ar_verf = _null_auth;
  reply.acpted_rply.ar_stat = status;
  reply.acpted_rply.ar_results.where = nullptr;
  // For SUCCESS xdr_replymsg calls this routine to write the results, so it must be callable even
  // when there are none.
  reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(no_data);
  return reply;
}

std::string refusal(std::uint32_t xid, accept_stat status) {
  rpc_msg reply = accepted(xid, status);
  return encode_reply(reply, 0);
}

std::string version_mismatch(std::uint32_t xid, rpcvers_t version) {
  rpc_msg reply = accepted(xid, PROG_MISMATCH);
  // The versions share a union with the result fields set by accepted(); the PROG_MISMATCH status
  // makes the encoder read them as versions. Low and high are equal because a program serves just
  // one.
  reply.acpted_rply.ar_vers.low = version;
  reply.acpted_rply.ar_vers.high = version;
  return encode_reply(reply, 0);
}

std::string rpc_version_mismatch(std::uint32_t xid) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rjcted_rply.rj_stat = RPC_MISMATCH;
  reply.rjcted_rply.rj_vers.low = RPC_MSG_VERSION;
  reply.rjcted_rply.rj_vers.high = RPC_MSG_VERSION;
  return encode_reply(reply, 0);
}

}  // namespace

// The result is encoded into reply_ before this returns, so it may point into the arguments, which
// answer() frees only afterwards.
void Call::succeed(xdrproc_t encode, void* result) {
  rpc_msg reply = accepted(xid_, SUCCESS);
  reply.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
  reply.acpted_rply.ar_results.proc = encode;
  reply_ = encode_reply(reply, result ? xdr_sizeof(encode, result) : 0);
}

void Call::refuse_procedure() { reply_ = refusal(xid_, PROC_UNAVAIL); }

void Call::refuse_arguments() { reply_ = refusal(xid_, GARBAGE_ARGS); }

std::optional<std::string> answer_record(std::string_view record, Program& program) {
  XDR in;
  xdrmem_create(&in, const_cast<char*>(record.data()), static_cast<u_int>(record.size()),
                XDR_DECODE);
  // The credentials and verifier land here rather than in memory the decoder
  // would allocate; they are not checked: the channels are open to any caller.
  std::array<char, 2 * MAX_AUTH_BYTES> auth_bodies{};
  rpc_msg call{};
  // xdr_callmsg allocates a body only where oa_base is null, so both pointers must be set before
  // decoding.
  call.rm_call.cb_cred.oa_base = auth_bodies.data();
  call.rm_call.cb_verf.oa_base = auth_bodies.data() + MAX_AUTH_BYTES;
  const bool decoded = xdr_callmsg(&in, &call) && call.rm_direction == CALL;
  std::optional<std::string> reply;
  if (!decoded) {
    reply = std::nullopt;
  } else if (call.rm_call.cb_rpcvers != RPC_MSG_VERSION) {
    reply = rpc_version_mismatch(static_cast<std::uint32_t>(call.rm_xid));
  } else if (call.rm_call.cb_prog != program.number()) {
    reply = refusal(static_cast<std::uint32_t>(call.rm_xid), PROG_UNAVAIL);
  } else if (call.rm_call.cb_vers != program.version()) {
    reply = version_mismatch(static_cast<std::uint32_t>(call.rm_xid), program.version());
  } else {
    // The call holds a reference to the stream, which is therefore destroyed only after the
    // procedure has been served.
    Call answer(in, static_cast<std::uint32_t>(call.rm_xid));
    if (call.rm_call.cb_proc == NULLPROC) {
      answer.answer_void();
    } else {
      program.serve(call.rm_call.cb_proc, answer);
    }
    // A program refuses an unknown procedure by leaving the call unanswered.
    if (!answer.answered()) answer.refuse_procedure();
    reply = answer.take_reply();
  }
  xdr_destroy(&in);
  return reply;
}

}  // namespace rpc
