/*
 * Routes the remote calls of a connection to the CoreLinks method that does the work. Each case
 * gives call.answer() the XDR routines for the arguments and the reply, with a function that turns
 * one into the other. The core channel also keeps opened_ in step: creating a link adds its lid,
 * destroying it removes it, and the destructor destroys what is left.
 */
#include "channels.h"

namespace vxi11 {

// A link that CoreLinks closed itself, after an oversized message, may still be in the set; the
// error destroy() then returns is ignored.
CoreChannel::~CoreChannel() {
  for (const Device_Link lid : opened_) links_.destroy(lid);
}

void CoreChannel::serve(rpcproc_t procedure, rpc::Call& call) {
  using namespace procedure;
  switch (procedure) {
    case create_link_call:
      call.answer(xdr_Create_LinkParms, xdr_Create_LinkResp, [&](const Create_LinkParms& parms) {
        Create_LinkResp response = links_.create(parms, peer_);
        // A refused create leaves no link behind, so there is nothing to remember.
        if (response.error == error::none) opened_.insert(response.lid);
        return response;
      });
      break;
    case write_call:
      call.answer(xdr_Device_WriteParms, xdr_Device_WriteResp,
                  [&](const Device_WriteParms& parms) { return links_.write(parms); });
      break;
    case read_call: {
      std::string data;  // outlives the encoding of the reply
      // read() points the reply at the bytes in data instead of handing over a copy, which is why
      // the string is declared outside the function.
      call.answer(xdr_Device_ReadParms, xdr_Device_ReadResp,
                  [&](const Device_ReadParms& parms) { return links_.read(parms, data); });
      break;
    }
    case read_status_call:
      call.answer(xdr_Device_GenericParms, xdr_Device_ReadStbResp,
                  [&](const Device_GenericParms& parms) { return links_.read_status(parms); });
      break;
    case trigger_call:
      call.answer(xdr_Device_GenericParms, xdr_Device_Error,
                  [&](const Device_GenericParms& parms) { return links_.trigger(parms); });
      break;
    case clear_call:
      call.answer(xdr_Device_GenericParms, xdr_Device_Error,
                  [&](const Device_GenericParms& parms) { return links_.clear(parms); });
      break;
    case remote_call:
    case local_call:
      call.answer(xdr_Device_GenericParms, xdr_Device_Error,
                  [&](const Device_GenericParms& parms) { return links_.remote_or_local(parms); });
      break;
    case lock_call:
      call.answer(xdr_Device_LockParms, xdr_Device_Error,
                  [&](const Device_LockParms& parms) { return links_.lock(parms); });
      break;
    case unlock_call:
      call.answer(xdr_Device_Link, xdr_Device_Error,
                  [&](const Device_Link& lid) { return links_.unlock(lid); });
      break;
    case destroy_link_call:
      call.answer(xdr_Device_Link, xdr_Device_Error, [&](const Device_Link& lid) {
        // Forgotten first, so that the destructor does not destroy the same lid again.
        opened_.erase(lid);
        return links_.destroy(lid);
      });
      break;
    // No service requests and no instrument-specific commands: the
    // instrument raises none and has none.
    case enable_srq_call:
      call.answer(xdr_Device_EnableSrqParms, xdr_Device_Error,
                  [](const Device_EnableSrqParms&) { return Device_Error{error::not_supported}; });
      break;
    case docmd_call:
      call.answer(xdr_Device_DocmdParms, xdr_Device_DocmdResp, [](const Device_DocmdParms&) {
        // Zeroed, so the reply carries empty data beside its error.
        Device_DocmdResp response{};
        response.error = error::not_supported;
        return response;
      });
      break;
    case create_interrupt_channel_call:
      call.answer(xdr_Device_RemoteFunc, xdr_Device_Error,
                  [](const Device_RemoteFunc&) { return Device_Error{error::not_supported}; });
      break;
    case destroy_interrupt_channel_call:
      // This procedure takes no arguments; the int merely fills the place of a parameter type.
      call.answer(rpc::no_data, xdr_Device_Error,
                  [](const int&) { return Device_Error{error::no_channel}; });
      break;
    default:
      break;
  }
}

// abort() sets a flag without taking the link's mutex, so it can answer while a call on the core
// channel still holds that link.
void AbortChannel::serve(rpcproc_t procedure, rpc::Call& call) {
  if (procedure == procedure::abort_call) {
    call.answer(xdr_Device_Link, xdr_Device_Error,
                [&](const Device_Link& lid) { return links_.abort(lid); });
  }
}

}  // namespace vxi11
