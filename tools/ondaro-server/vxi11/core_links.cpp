/*
 * Carries VXI-11 link calls over to the served instruments. Most calls go through on_link(), which
 * finds the Link, holds its mutex and runs the body. Written bytes pass through the link's framer,
 * whole messages go to execute(), and replies queue in the link until read() takes them in pieces.
 * mutex_ guards the table of links, Link::mutex the state of one link; close() takes mutex_ while
 * the link's is held, so nothing may lock them in the opposite order. aborted and stopping_ are
 * set without a link's mutex, to end a wait that is holding it.
 */
#include "core_links.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <optional>

#include "../scpi/message_framer.h"

namespace vxi11 {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// A wait for the lock goes to the instrument in slices of this, so that an
// abort or the server's stop ends it soon.
constexpr milliseconds lock_wait_slice = 200ms;

// The bit of the status byte that says a response waits to be read.
constexpr std::uint8_t message_available = 0x10;

// The two overloads let waiting_for_lock() treat an execution and a plain lock request alike.
bool is_locked(const server::Execution& execution) {
  return execution.result == server::ExecuteResult::locked;
}
bool is_locked(server::LockResult result) { return result == server::LockResult::held_elsewhere; }

// The instrument that a device name (inst0, inst1...; VISA writes them in any
// case) names, if it is served.
std::optional<std::size_t> instrument_of(std::string_view device, std::size_t served) {
  constexpr std::string_view prefix = "inst";
  // Between one and four characters may follow the prefix, which also keeps the index small: 9999
  // at most.
  if (device.size() <= prefix.size() || device.size() > prefix.size() + 4) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(device[i])) != prefix[i]) return std::nullopt;
  }
  const std::string_view digits = device.substr(prefix.size());
  // One spelling for each instrument: "inst0" and "inst10" are accepted, "inst01" is not.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::size_t index = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(digit - '0');
  }
  if (index >= served) return std::nullopt;
  return index;
}

}  // namespace

// One open link. It is held by shared_ptr, so a call that has found it can finish even after
// another has removed it from links_. Destroying the object does not close the link at the
// instrument: whoever drops it does that.
struct CoreLinks::Link {
  Link(ServedInstrument& served, server::LinkId link_id)
      : instrument(served), id(link_id), framer(std::in_place, served.max_message) {}

  ServedInstrument& instrument;
  const server::LinkId id;
  std::atomic<bool> aborted{false};
  std::mutex mutex;  // one call at a time; guards what follows
  // Tells a call that found the link, then waited for the mutex, that the link was closed
  // meanwhile.
  bool closed = false;
  // Optional so that emplace() can replace it, which is how an unfinished message is thrown away.
  std::optional<scpi::MessageFramer> framer;
  // The responses not yet read whole, and how far the first one was read.
  std::deque<std::string> responses;
  std::size_t response_bytes = 0;
  std::size_t read_offset = 0;

  // With a limit of 100 bytes and responses of 60 and 30 held, a new one of 20 pushes out the 60
  // and leaves 50. A response larger than the limit empties the queue and is still kept.
  // read_offset belongs to the first response, so it restarts when that one goes.
  void keep_response(std::string response) {
    // A client that asks and never reads must not grow the server: the
    // oldest responses go first.
    while (!responses.empty() && response_bytes + response.size() > instrument.max_message) {
      response_bytes -= responses.front().size();
      responses.pop_front();
      read_offset = 0;
    }
    response_bytes += response.size();
    responses.push_back(std::move(response));
  }
  void discard_io() {
    framer.emplace(instrument.max_message);
    responses.clear();
    response_bytes = 0;
    read_offset = 0;
  }
};

CoreLinks::CoreLinks(std::vector<ServedInstrument> instruments, std::uint16_t abort_port, Log log)
    : instruments_(std::move(instruments)), abort_port_(abort_port), log_(std::move(log)) {}

// Takes no mutex, so no call may still be under way. Links closed earlier have left links_ and are
// not closed twice.
CoreLinks::~CoreLinks() {
  for (auto& [lid, link] : links_) link->instrument.links->close_link(link->id);
}

std::shared_ptr<CoreLinks::Link> CoreLinks::find(Device_Link lid) {
  std::lock_guard hold(mutex_);
  const auto found = links_.find(lid);
  return found == links_.end() ? nullptr : found->second;
}

// The caller holds link.mutex and a shared_ptr to the link, since erasing may drop the table's own
// reference. Once erased, the lid cannot be found by new calls; calls already waiting for the
// mutex see closed.
void CoreLinks::close(Device_Link lid, Link& link) {
  {
    std::lock_guard hold(mutex_);
    links_.erase(lid);
  }
  link.closed = true;
  link.instrument.links->close_link(link.id);
}

// Tries at least once, with a wait of zero when the flag is not set. A timeout of 500 ms becomes
// waits of up to 200, 200 and 100 ms, with the abort and stop flags looked at after each. The
// outcome returned is the last attempt's, so an aborted wait still reads as locked and the caller
// checks aborted to tell the two apart.
template <class Attempt>
auto CoreLinks::waiting_for_lock(Link& link, Device_Flags flags, unsigned long lock_timeout,
                                 Attempt&& attempt) {
  const milliseconds whole{(flags & flag::wait_lock) ? lock_timeout : 0};
  const auto deadline = std::chrono::steady_clock::now() + whole;
  for (;;) {
    // Rounded up, so that a remainder below a millisecond does not become a run of attempts with
    // no wait.
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    auto outcome = attempt(std::clamp(left, 0ms, lock_wait_slice));
    if (!is_locked(outcome) || link.aborted || stopping_ ||
        std::chrono::steady_clock::now() >= deadline) {
      return outcome;
    }
  }
}

Create_LinkResp CoreLinks::create(const Create_LinkParms& parms, std::string_view peer) {
  Create_LinkResp response{};
  response.abortPort = abort_port_;
  response.maxRecvSize = max_data;
  const auto index = instrument_of(parms.device ? parms.device : "", instruments_.size());
  if (!index) {
    response.error = error::not_accessible;
    return response;
  }
  ServedInstrument& instrument = instruments_[*index];
  const auto id = instrument.links->open_link("vxi11", peer);
  if (!id) {
    response.error = error::out_of_resources;
    return response;
  }
  auto link = std::make_shared<Link>(instrument, *id);
  // The link is not in links_ yet, so no abort can reach it: this wait ends with the lock, another
  // result, the timeout or stop().
  if (parms.lockDevice) {
    const auto taken =
        waiting_for_lock(*link, flag::wait_lock, parms.lock_timeout,
                         [&](milliseconds wait) { return instrument.links->lock(link->id, wait); });
    if (taken != server::LockResult::taken) {
      instrument.links->close_link(link->id);
      response.error = error::locked_elsewhere;
      return response;
    }
  }
  // Taken only now, so that a long wait for the lock does not hold up lookups of other links.
  std::lock_guard hold(mutex_);
  while (links_.contains(next_lid_)) advance_lid();
  response.lid = next_lid_;
  links_.emplace(next_lid_, std::move(link));
  advance_lid();
  return response;
}

// After 2147483647 comes 1, so stepping never yields zero or a negative lid. Since numbers can
// come round again, create() skips those in use.
void CoreLinks::advance_lid() {
  next_lid_ = next_lid_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_lid_ + 1;
}

// Runs call with the link's mutex held, so calls on one link take turns while other links go on.
// The response starts zeroed: a body that sets no error reports success.
template <class Response, class Call>
Response CoreLinks::on_link(Device_Link lid, Call&& call) {
  Response response{};
  const auto link = find(lid);
  if (!link) {
    response.error = error::invalid_link;
    return response;
  }
  std::lock_guard hold(link->mutex);
  link->aborted = false;  // an abort ends the call under way, if any, and no later one
  if (link->closed) {
    response.error = error::invalid_link;
  } else {
    call(*link, response);
  }
  return response;
}

Device_ErrorCode CoreLinks::outcome(Link& link, server::Execution execution) {
  switch (execution.result) {
    case server::ExecuteResult::done:
      // A command that answers nothing queues nothing, so read() does not meet an empty response.
      if (!execution.reply.empty()) link.keep_response(std::move(execution.reply));
      return error::none;
    case server::ExecuteResult::locked:
      return link.aborted ? error::aborted : error::locked_elsewhere;
    case server::ExecuteResult::link_gone:
      return error::invalid_link;
    case server::ExecuteResult::worker_lost:
      return error::io_error;
  }
  return error::io_error;
}

Device_ErrorCode CoreLinks::run_message(Link& link, std::string_view message,
                                        const Device_WriteParms& parms) {
  // A lone LF frames an empty message, which succeeds without going to the instrument.
  if (message.empty()) return error::none;
  return outcome(link,
                 waiting_for_lock(link, parms.flags, parms.lock_timeout, [&](milliseconds wait) {
                   return link.instrument.links->execute(link.id, message, wait);
                 }));
}

Device_WriteResp CoreLinks::write(const Device_WriteParms& parms) {
  return on_link<Device_WriteResp>(parms.lid, [&](Link& link, Device_WriteResp& response) {
    link.framer->feed(std::string_view(parms.data.data_val, parms.data.data_len));
    if (link.framer->overflowed()) {
      if (log_) {
        log_("vxi11: link " + std::to_string(parms.lid) + ": a message beyond " +
             std::to_string(link.instrument.max_message) + " bytes: link closed");
      }
      close(parms.lid, link);
      response.error = error::io_error;
      return;
    }
    std::optional<std::string> message;
    // Messages ended by an LF come first; finish() hands out the rest only when this write carries
    // the end flag. "A\nB" with the flag runs A, then B; without it, B stays in the framer for the
    // next write.
    while ((message = link.framer->next()) ||
           ((parms.flags & flag::end) && (message = link.framer->finish()))) {
      response.error = run_message(link, *message, parms);
      if (response.error != error::none) {
        // What follows the message that failed is not run either.
        link.framer.emplace(link.instrument.max_message);
        return;
      }
    }
    // Reached only when every message succeeded; after a failure the size stays zero.
    response.size = parms.data.data_len;
  });
}

Device_ReadResp CoreLinks::read(const Device_ReadParms& parms, std::string& buffer) {
  return on_link<Device_ReadResp>(parms.lid, [&](Link& link, Device_ReadResp& response) {
    // Every response is whole once device_write returns: none now is none ever.
    if (link.responses.empty()) {
      response.error = error::io_timeout;
      return;
    }
    const std::string& front = link.responses.front();
    // The smallest of three limits: what the client asked for, max_data and what is left. A
    // response of 250 bytes read 100 at a time comes as 100, 100 and 50, the first two with
    // request_count and the last with end.
    std::size_t take =
        std::min<std::size_t>({parms.requestSize, max_data, front.size() - link.read_offset});
    long reason = 0;
    if (parms.flags & flag::term_char_set) {
      const auto at = front.find(parms.termChar, link.read_offset);
      if (at != std::string::npos && at < link.read_offset + take) {
        // The terminator is part of the piece: from offset 4 with the character at 9, six bytes
        // are taken.
        take = at + 1 - link.read_offset;
        reason |= reason::term_char;
      }
    }
    buffer.assign(front, link.read_offset, take);
    link.read_offset += take;
    if (link.read_offset == front.size()) {
      reason |= reason::end;
      // Subtracted before pop_front(), because front refers to the element being removed.
      link.response_bytes -= front.size();
      link.responses.pop_front();
      link.read_offset = 0;
    } else if (!(reason & reason::term_char)) {
      reason |= reason::request_count;
    }
    response.reason = reason;
    response.data.data_len = static_cast<u_int>(buffer.size());
    response.data.data_val = buffer.data();
  });
}

Device_ReadStbResp CoreLinks::read_status(const Device_GenericParms& parms) {
  return on_link<Device_ReadStbResp>(parms.lid, [&](Link& link, Device_ReadStbResp& response) {
    response.stb = link.instrument.links->status_byte(link.id);
    // Unread responses wait in this link's queue, so the bit is added from there.
    if (!link.responses.empty()) response.stb |= message_available;
  });
}

Device_Error CoreLinks::trigger(const Device_GenericParms& parms) {
  return on_link<Device_Error>(parms.lid, [&](Link& link, Device_Error& response) {
    // Goes through outcome() as a write does, so any reply to the trigger is queued for read().
    response.error = outcome(
        link, waiting_for_lock(link, parms.flags, parms.lock_timeout, [&](milliseconds wait) {
          return link.instrument.links->trigger(link.id, wait);
        }));
  });
}

Device_Error CoreLinks::clear(const Device_GenericParms& parms) {
  return on_link<Device_Error>(parms.lid, [&](Link& link, Device_Error&) {
    // Makes no wait for the instrument's lock, but on_link() still waits for a call under way on
    // this link.
    link.instrument.links->device_clear(link.id);
    link.discard_io();
  });
}

Device_Error CoreLinks::remote_or_local(const Device_GenericParms& parms) {
  // The instrument has no front panel: it is always in remote, and a local
  // request leaves nothing to change.
  Device_Error response{};
  // Just a lookup, without the link's mutex, so it answers even while another call holds the link.
  if (!find(parms.lid)) response.error = error::invalid_link;
  return response;
}

Device_Error CoreLinks::lock(const Device_LockParms& parms) {
  return on_link<Device_Error>(parms.lid, [&](Link& link, Device_Error& response) {
    const auto result = waiting_for_lock(
        link, parms.flags, parms.lock_timeout,
        [&](milliseconds wait) { return link.instrument.links->lock(link.id, wait); });
    switch (result) {
      case server::LockResult::taken:
        break;
      case server::LockResult::held_elsewhere:
        // Both an abort and a plain timeout end with the lock held elsewhere; the flag decides
        // which is reported.
        response.error = link.aborted ? error::aborted : error::locked_elsewhere;
        break;
      case server::LockResult::link_gone:
        response.error = error::invalid_link;
        break;
    }
  });
}

Device_Error CoreLinks::unlock(Device_Link lid) {
  return on_link<Device_Error>(lid, [&](Link& link, Device_Error& response) {
    if (!link.instrument.links->unlock(link.id)) response.error = error::no_lock_held;
  });
}

Device_Error CoreLinks::destroy(Device_Link lid) {
  Device_Error response{};
  const auto link = find(lid);
  if (!link) {
    response.error = error::invalid_link;
    return response;
  }
  // Set before asking for the mutex, which the waiting call holds; the other way round, destroy
  // would sit out that call's whole timeout.
  link->aborted = true;  // a wait of its own, from another connection, ends
  std::lock_guard hold(link->mutex);
  // Two destroys may both have found the link; the second to get the mutex finds it closed and
  // leaves it alone.
  if (!link->closed) close(lid, *link);
  return response;
}

// Must not take link->mutex, since the call it is meant to end holds it. A wait for the lock
// notices the flag once its current slice of at most 200 ms is over.
Device_Error CoreLinks::abort(Device_Link lid) {
  Device_Error response{};
  const auto link = find(lid);
  if (!link) {
    response.error = error::invalid_link;
    return response;
  }
  link->aborted = true;
  return response;
}

// Ends waits after their current slice but closes no link; later calls still make one attempt
// each.
void CoreLinks::stop() { stopping_ = true; }

}  // namespace vxi11
