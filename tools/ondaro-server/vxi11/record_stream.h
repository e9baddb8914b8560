#pragma once
// RPC over TCP: each message is a record of fragments, each fragment after a
// 4-byte big-endian header whose top bit marks the record's last fragment.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace rpc {

class RecordStream {
 public:
  // `max_record`: a record that would grow beyond it is refused. `patience`:
  // how long a peer may keep a record half sent, or leave a reply unread.
  RecordStream(int socket, std::size_t max_record, std::chrono::milliseconds patience);

  enum class Received {
    record,    // `record` holds one whole record
    closed,    // the peer closed the connection, or it failed
    too_long,  // the record would be longer than max_record
    idle,      // nothing came within the wait
    stalled,   // a record began but did not go on within the patience
  };
  // Waits at most `idle_wait` for a record to begin (zero: for ever).
  Received receive(std::string& record, std::chrono::milliseconds idle_wait);

  // Sends one record as one fragment; false when the peer does not take it
  // within the patience, or the connection failed.
  bool send(std::string_view record);

 private:
  enum class Read { done, closed, timed_out };
  Read read_exactly(char* into, std::size_t size, std::chrono::milliseconds wait);

  int socket_;
  std::size_t max_record_;
  std::chrono::milliseconds patience_;
};

}  // namespace rpc
