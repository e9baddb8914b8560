// An owned Automation string, for the Linux suites and the Windows test
// programs alike: freed by oleaut32 on Windows, by ondaro.h's helper elsewhere.
#pragma once

#include <string>

#include "ondaro.h"

namespace test {

class Bstr {
 public:
  explicit Bstr(BSTR text = nullptr) : text_(text) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
#if defined(_WIN32)
  ~Bstr() { SysFreeString(text_); }
#else
  ~Bstr() { ondaro_bstr_free(text_); }
#endif
  BSTR get() const { return text_; }
  BSTR* address() { return &text_; }
  // The string's bytes, as its byte length counts them.
  std::string bytes() const {
#if defined(_WIN32)
    const auto length = SysStringByteLen(text_);
#else
    const auto length = ondaro_bstr_byte_length(text_);
#endif
    return std::string(reinterpret_cast<const char*>(text_), length);
  }

 private:
  BSTR text_;
};

}  // namespace test
