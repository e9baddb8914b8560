/* The messages between the relay driver, which stands in for the EZ-USB driver
 * under Wine, and the instrument server of a test program. Each open handle of
 * a device object is one connection to the server's byte-mode named pipe; the
 * driver writes, the server answers, one exchange at a time. Words are
 * little-endian, as both ends are. Shared by the driver (C) and the server (C++). */
#ifndef RELAY_PROTOCOL_H
#define RELAY_PROTOCOL_H

#include <stdint.h>

#define RELAY_PIPE_NAME "ezusb-relay"
#define RELAY_DEVICE_COUNT 2

/* First message of a connection: which device object was opened. */
struct relay_open {
  uint32_t device;
};

/* Its answer: nonzero when an instrument is plugged into that device. The
 * server has a new pipe instance listening before it answers, so that the
 * next open always finds one. */
struct relay_opened {
  uint32_t plugged;
};

/* A driver request: this header, `input_length` input bytes, then, when
 * relay_output_is_sent(code), the `output_length` bytes that the output buffer
 * holds (the data of a write). */
struct relay_request {
  uint32_t code;
  uint32_t input_length;
  uint32_t output_length;
};

/* Its answer: this header, then `output_returned` bytes for the start of the
 * output buffer (at most `output_length`, none unless relay_output_returns(code)).
 * `count` is the instrument's count of bytes moved; `done` is zero for a
 * request it does not know or did not take, which the driver fails. `held`
 * nonzero: the driver leaves the request pending, as a wedged driver does,
 * until the caller cancels it. */
struct relay_answer {
  uint32_t done;
  uint32_t count;
  uint32_t output_returned;
  uint32_t held;
};

/* The transfer method in the low two bits of a control code says which way the
 * output buffer's bytes go, as the Windows I/O manager has it: buffered (0) and
 * out-direct (2) requests fill it; in-direct (1) requests carry data in it to
 * the device; the two direct methods hand the driver the caller's buffer. */
static inline int relay_output_is_sent(uint32_t code) { return (code & 3) == 1 || (code & 3) == 2; }

static inline int relay_output_returns(uint32_t code) { return (code & 3) == 0 || (code & 3) == 2; }

#endif
