// The device name that the commands hand to the library, and the limits of the
// library's string buffers, checked before anything is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ondaro.h"

namespace ondactl {

inline constexpr std::size_t port_name_limit = 51;    // SetPortOpen
inline constexpr std::size_t boot_string_limit = 49;  // each string of SendBOOT

// The device name with the capture option added (the simulated instrument and
// real devices both take it), or the name unchanged without `capture_path`.
// Throws UsageError when the capture cannot be made (an empty path included);
// with `replacing` (--force), a regular file in its place is not in the way.
std::string with_capture(const std::string& device, const std::optional<std::string>& capture_path,
                         bool replacing);

// Whether the capture that `device` names was cut short, once its port is
// closed: the library leaves such a capture read-only.
bool capture_cut_short(const std::string& device);

// Throws UsageError when `text` is longer than the `limit` bytes that the export
// named takes.
void check_fits(std::string_view what, std::string_view text, std::size_t limit,
                std::string_view export_name);

// An owned Automation string holding `bytes` as they stand: the text that a
// Visual Basic flavour export reads one byte per character.
class Bstr {
 public:
  explicit Bstr(std::string_view bytes);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr();
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

}  // namespace ondactl
