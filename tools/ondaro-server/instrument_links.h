#pragma once
// What a network transport (raw SCPI socket, VXI-11, HTTP) needs of one served
// instrument. Each transport reads whole program messages from its clients and
// hands them here; the instrument's worker executes the messages of all its
// links in one queue, so every call below may block for as long as an upload
// takes, and is safe from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// A client's link to one instrument: its own error queue and status registers.
using LinkId = std::uint32_t;

enum class LockResult {
  taken,           // this link now holds the instrument's lock
  held_elsewhere,  // another link held it for the whole wait
  link_gone,       // the link was closed or never opened
};

enum class ExecuteResult {
  done,         // executed; `reply` holds what the message's queries answered
  locked,       // another link holds the lock: nothing was executed
  link_gone,    // the link was closed or never opened
  worker_lost,  // the worker died while executing it (it is being restarted)
};

struct Execution {
  ExecuteResult result = ExecuteResult::done;
  std::string reply;  // the response message, ended by LF; empty when nothing was asked
};

class InstrumentLinks {
 public:
  virtual ~InstrumentLinks() = default;

  // A new link, or nullopt once the instrument has its most links (--max-links).
  // `peer` is for the log only.
  virtual std::optional<LinkId> open_link(std::string_view transport, std::string_view peer) = 0;
  // Ends a link: its lock, if it held one, is released.
  virtual void close_link(LinkId link) = 0;

  // Executes one whole program message (as a framer of the transport cut it,
  // without its terminator). A link that does not hold the lock gets `locked`
  // while another does, for at most `lock_wait` of waiting first.
  virtual Execution execute(LinkId link, std::string_view message,
                            std::chrono::milliseconds lock_wait) = 0;

  // The IEEE 488.2 status byte of the link, as *STB? would answer it (VXI-11 readstb).
  virtual std::uint8_t status_byte(LinkId link) = 0;
  // A group execute trigger, as *TRG (VXI-11 device_trigger).
  virtual Execution trigger(LinkId link, std::chrono::milliseconds lock_wait) = 0;
  // A device clear (VXI-11 device_clear): the link's input and output are
  // discarded and its pending operation flags reset; the error queue stays.
  virtual void device_clear(LinkId link) = 0;

  // The instrument's lock (VXI-11 device_lock): waits at most `wait` for it.
  virtual LockResult lock(LinkId link, std::chrono::milliseconds wait) = 0;
  // Releases it; false when this link did not hold it.
  virtual bool unlock(LinkId link) = 0;

  // The answer to *IDN?, without its LF, for discovery and the identification page.
  virtual std::string identity() = 0;
};

}  // namespace server
