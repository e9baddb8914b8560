/*
 * Names the error numbers once for the code that reports them and for the table that
 * standard_text() searches. A code added here needs a row in that table too, or its entries read
 * "Error".
 */
#pragma once
// The SCPI error codes this instrument reports, with their standard texts.

#include <string_view>

namespace scpi::errors {

// Not a failure: an empty queue answers with it.
inline constexpr int none = 0;
// The hundreds give SCPI's class: -1xx command, -2xx execution, -3xx device-specific and -4xx
// query errors.
inline constexpr int command_error = -100;
inline constexpr int syntax = -102;
inline constexpr int data_type = -104;
inline constexpr int parameter_not_allowed = -108;
inline constexpr int missing_parameter = -109;
inline constexpr int mnemonic_too_long = -112;
inline constexpr int undefined_header = -113;
inline constexpr int exponent_too_large = -123;
inline constexpr int suffix_not_allowed = -138;
inline constexpr int character_data_too_long = -144;
inline constexpr int invalid_string_data = -151;
inline constexpr int invalid_block_data = -161;
inline constexpr int execution_error = -200;
inline constexpr int settings_conflict = -221;
inline constexpr int data_out_of_range = -222;
inline constexpr int too_much_data = -223;
inline constexpr int illegal_parameter_value = -224;
inline constexpr int hardware_error = -240;
inline constexpr int hardware_missing = -241;
inline constexpr int configuration_memory_lost = -315;
inline constexpr int queue_overflow = -350;
// The raw socket sends this before it closes a link whose message outgrew the framer.
inline constexpr int input_buffer_overrun = -363;
inline constexpr int query_error = -400;

// "Syntax error" for -102; "Error" for a code not listed.
std::string_view standard_text(int code);

}  // namespace scpi::errors
