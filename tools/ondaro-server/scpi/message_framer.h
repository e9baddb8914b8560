#pragma once
// Cuts a link's byte stream into IEEE 488.2 program messages: a message ends at
// an LF (a CR before it is dropped) that stands outside every definite-length
// block (#<n><len><data>, whose data may hold LF), or where the transport says
// the message ends (VXI-11's END). One framer per link; not thread-safe.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace scpi {

class MessageFramer {
 public:
  // Messages longer than `max_message` bytes are not kept: see overflowed().
  explicit MessageFramer(std::size_t max_message);

  // Appends bytes as they came from the link.
  void feed(std::string_view bytes);

  // The next whole message, without its terminator; nullopt while none is whole.
  std::optional<std::string> next();

  // What is buffered, as one message, as at an END; nullopt when nothing is.
  std::optional<std::string> finish();

  // True once a message grew beyond `max_message`: the link should answer -363
  // and be closed; what was buffered is dropped.
  bool overflowed() const;

  // Bytes held that belong to no whole message yet.
  std::size_t pending() const;

 private:
  void scan();
  void drop();
  void compact();

  std::size_t max_message_;
  std::string buffer_;
  std::deque<std::size_t> ends_;  // offsets of the LFs that end whole messages
  std::size_t scanned_ = 0;       // bytes of buffer_ read so far
  std::size_t taken_ = 0;         // bytes of buffer_ that next() has handed out
  std::size_t message_start_ = 0;
  std::size_t block_left_ = 0;  // data bytes of the block under way still to come
  char quote_ = 0;              // the quote of the string under way, if any
  bool overflowed_ = false;
};

}  // namespace scpi
