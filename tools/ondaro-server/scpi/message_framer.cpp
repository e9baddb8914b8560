#include "message_framer.h"

#include <cctype>

namespace scpi {

MessageFramer::MessageFramer(std::size_t max_message) : max_message_(max_message) {}

void MessageFramer::feed(std::string_view bytes) {
  if (overflowed_) return;
  compact();
  buffer_.append(bytes);
  scan();
}

// Walks the buffer from where the last scan stopped, noting each message's end;
// a block's declared length is believed only up to the largest message.
void MessageFramer::scan() {
  while (scanned_ < buffer_.size() && !overflowed_) {
    if (block_left_ > 0) {
      const std::size_t taken = std::min(block_left_, buffer_.size() - scanned_);
      scanned_ += taken;
      block_left_ -= taken;
      continue;
    }
    const char c = buffer_[scanned_];
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
      if (c != '\n') {
        ++scanned_;
        continue;
      }
      quote_ = 0;  // an LF ends the message even inside an unclosed string
    }
    if (c == '\n') {
      ends_.push_back(scanned_);
      ++scanned_;
      message_start_ = scanned_;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      ++scanned_;
      continue;
    }
    if (c == '#') {
      // #<n><n digits>: needs all its header bytes before the length is known.
      if (scanned_ + 1 >= buffer_.size()) break;
      const char digits = buffer_[scanned_ + 1];
      if (digits < '1' || digits > '9') {
        ++scanned_;
        continue;
      }
      const auto count = static_cast<std::size_t>(digits - '0');
      if (scanned_ + 2 + count > buffer_.size()) break;
      std::size_t length = 0;
      bool whole = true;
      for (std::size_t i = 0; i < count; ++i) {
        const char d = buffer_[scanned_ + 2 + i];
        if (d < '0' || d > '9') {
          whole = false;
          break;
        }
        length = length * 10 + static_cast<std::size_t>(d - '0');
      }
      scanned_ += whole ? 2 + count : 1;
      if (whole) {
        if (length > max_message_) {
          drop();
          return;
        }
        block_left_ = length;
      }
      continue;
    }
    ++scanned_;
  }
  if (!overflowed_ && scanned_ - message_start_ + block_left_ > max_message_) drop();
}

void MessageFramer::drop() {
  overflowed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  ends_.clear();
  scanned_ = message_start_ = block_left_ = taken_ = 0;
  quote_ = 0;
}

std::optional<std::string> MessageFramer::next() {
  if (ends_.empty()) return std::nullopt;
  const std::size_t end = ends_.front();
  ends_.pop_front();
  std::size_t length = end - taken_;
  if (length > 0 && buffer_[end - 1] == '\r') --length;
  std::string message = buffer_.substr(taken_, length);
  taken_ = end + 1;
  return message;
}

// What next() handed out leaves the buffer at once, not message by message.
void MessageFramer::compact() {
  if (taken_ == 0) return;
  buffer_.erase(0, taken_);
  for (std::size_t& later : ends_) later -= taken_;
  scanned_ -= taken_;
  message_start_ -= taken_;
  taken_ = 0;
  // A link that sent one large upload does not keep its room while idle.
  if (buffer_.empty() && buffer_.capacity() > 65536) buffer_.shrink_to_fit();
}

std::optional<std::string> MessageFramer::finish() {
  if (overflowed_) return std::nullopt;
  if (!ends_.empty()) return next();
  compact();
  if (buffer_.empty()) return std::nullopt;
  std::string message = std::move(buffer_);
  buffer_.clear();
  scanned_ = message_start_ = block_left_ = 0;
  quote_ = 0;
  return message;
}

bool MessageFramer::overflowed() const { return overflowed_; }

std::size_t MessageFramer::pending() const {
  return buffer_.size() - (ends_.empty() ? taken_ : ends_.back() + 1);
}

}  // namespace scpi
