#pragma once
// The links that clients open on the core channel: each one a link of a served
// instrument, with its framer for device_write and the responses device_read
// has yet to give. One table for the whole server; safe from any thread (each
// connection has a thread of its own, and a call on one link never waits on
// another link).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../instrument_links.h"
#include "protocol.h"

namespace vxi11 {

struct ServedInstrument {
  server::InstrumentLinks* links = nullptr;
  std::size_t max_message = 0;  // the framer's bound: a longer message closes the link
};

class CoreLinks {
 public:
  using Log = std::function<void(std::string_view)>;
  CoreLinks(std::vector<ServedInstrument> instruments, std::uint16_t abort_port, Log log);
  ~CoreLinks();

  // The calls of the core channel. `peer` names the client in the log.
  Create_LinkResp create(const Create_LinkParms& parms, std::string_view peer);
  Device_WriteResp write(const Device_WriteParms& parms);
  // The data of the answer points into `buffer`, which the caller keeps until
  // the reply is encoded.
  Device_ReadResp read(const Device_ReadParms& parms, std::string& buffer);
  Device_ReadStbResp read_status(const Device_GenericParms& parms);
  Device_Error trigger(const Device_GenericParms& parms);
  Device_Error clear(const Device_GenericParms& parms);
  Device_Error remote_or_local(const Device_GenericParms& parms);
  Device_Error lock(const Device_LockParms& parms);
  Device_Error unlock(Device_Link lid);
  Device_Error destroy(Device_Link lid);
  // The abort channel's call: ends what the link waits for (a lock), if anything.
  Device_Error abort(Device_Link lid);

  // Ends every wait for good, before the server stops.
  void stop();

 private:
  struct Link;
  std::shared_ptr<Link> find(Device_Link lid);
  // Runs `attempt` with slices of `wait` (all of it when the flags ask to
  // wait for the lock, else none), until it stops answering "locked", the
  // wait is over, or the link is aborted.
  template <class Attempt>
  auto waiting_for_lock(Link& link, Device_Flags flags, unsigned long lock_timeout,
                        Attempt&& attempt);
  // Finds the link and runs `call(link, response)` under its mutex; an
  // unknown or closed link answers invalid_link.
  template <class Response, class Call>
  Response on_link(Device_Link lid, Call&& call);
  // The error of an execution, keeping what it answered.
  static Device_ErrorCode outcome(Link& link, server::Execution execution);
  Device_ErrorCode run_message(Link& link, std::string_view message,
                               const Device_WriteParms& parms);
  void advance_lid();  // mutex_ is held
  // Ends a link; its mutex is held.
  void close(Device_Link lid, Link& link);

  std::vector<ServedInstrument> instruments_;
  std::uint16_t abort_port_;
  Log log_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards links_ and next_lid_
  std::map<Device_Link, std::shared_ptr<Link>> links_;
  Device_Link next_lid_ = 1;
};

}  // namespace vxi11
