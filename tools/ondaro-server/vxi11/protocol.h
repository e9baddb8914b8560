#pragma once
// The protocol's messages and numbers as C++ sees them: the header that rpcgen
// makes from vxi11.x, whose procedure numbers are macros named like the
// procedures (`device_clear`...), given here as constants so that the macros
// can go and the names stay free for C++.

#include <cstdint>

#include "vxi11_rpc.h"

namespace vxi11 {

namespace procedure {
inline constexpr rpcproc_t create_link_call = create_link;
inline constexpr rpcproc_t write_call = device_write;
inline constexpr rpcproc_t read_call = device_read;
inline constexpr rpcproc_t read_status_call = device_readstb;
inline constexpr rpcproc_t trigger_call = device_trigger;
inline constexpr rpcproc_t clear_call = device_clear;
inline constexpr rpcproc_t remote_call = device_remote;
inline constexpr rpcproc_t local_call = device_local;
inline constexpr rpcproc_t lock_call = device_lock;
inline constexpr rpcproc_t unlock_call = device_unlock;
inline constexpr rpcproc_t enable_srq_call = device_enable_srq;
inline constexpr rpcproc_t docmd_call = device_docmd;
inline constexpr rpcproc_t destroy_link_call = destroy_link;
inline constexpr rpcproc_t create_interrupt_channel_call = create_intr_chan;
inline constexpr rpcproc_t destroy_interrupt_channel_call = destroy_intr_chan;
inline constexpr rpcproc_t abort_call = device_abort;
}  // namespace procedure

inline constexpr rpcprog_t core_program = DEVICE_CORE;
inline constexpr rpcvers_t core_version = DEVICE_CORE_VERSION;
inline constexpr rpcprog_t abort_program = DEVICE_ASYNC;
inline constexpr rpcvers_t abort_version = DEVICE_ASYNC_VERSION;

// Device_ErrorCode values.
namespace error {
inline constexpr Device_ErrorCode none = 0;
inline constexpr Device_ErrorCode syntax = 1;
inline constexpr Device_ErrorCode not_accessible = 3;
inline constexpr Device_ErrorCode invalid_link = 4;
inline constexpr Device_ErrorCode parameter = 5;
inline constexpr Device_ErrorCode no_channel = 6;
inline constexpr Device_ErrorCode not_supported = 8;
inline constexpr Device_ErrorCode out_of_resources = 9;
inline constexpr Device_ErrorCode locked_elsewhere = 11;
inline constexpr Device_ErrorCode no_lock_held = 12;
inline constexpr Device_ErrorCode io_timeout = 15;
inline constexpr Device_ErrorCode io_error = 17;
inline constexpr Device_ErrorCode aborted = 23;
}  // namespace error

// Device_Flags bits.
namespace flag {
inline constexpr Device_Flags wait_lock = 0x01;
inline constexpr Device_Flags end = 0x08;
inline constexpr Device_Flags term_char_set = 0x80;
}  // namespace flag

// Device_ReadResp reasons.
namespace reason {
inline constexpr long request_count = 0x01;
inline constexpr long term_char = 0x02;
inline constexpr long end = 0x04;
}  // namespace reason

// The most data one device_write takes and one device_read gives.
inline constexpr std::uint32_t max_data = VXI11_MAX_DATA;

}  // namespace vxi11

#undef create_link
#undef device_write
#undef device_read
#undef device_readstb
#undef device_trigger
#undef device_clear
#undef device_remote
#undef device_local
#undef device_lock
#undef device_unlock
#undef device_enable_srq
#undef device_docmd
#undef destroy_link
#undef create_intr_chan
#undef destroy_intr_chan
#undef device_abort
#undef device_intr_srq
