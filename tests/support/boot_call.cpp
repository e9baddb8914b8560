/*
 * Makes both strings in the form the chosen flavour reads, passes them to that flavour's export
 * and frees them once it has returned.
 */
#include "boot_call.h"

#include <vector>

#include "ondaro.h"

namespace {

BSTR make_string(BootFlavour flavour, const std::string& text) {
  if (flavour == BootFlavour::visual_basic) return ondaro_bstr_from_text(text.c_str());
  std::vector<uint16_t> wide(text.begin(), text.end());
  // The conversion receives a pointer without a length, so this zero has to mark the end of the
  // text.
  wide.push_back(0);
  return ondaro_bstr_from_utf16(wide.data());
}

}  // namespace

std::int32_t call_send_boot(BootFlavour flavour, const std::string& name, const std::string& path) {
  BSTR wide_name = make_string(flavour, name);
  BSTR wide_path = make_string(flavour, path);
  const std::int32_t result = flavour == BootFlavour::visual_basic
                                  ? SendBOOT(wide_name, wide_path)
                                  : _SendBOOT(wide_name, wide_path);
  ondaro_bstr_free(wide_name);
  ondaro_bstr_free(wide_path);
  return result;
}
