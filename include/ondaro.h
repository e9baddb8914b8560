/* Public interface of the ondaro and ondarino function-generator libraries.
 *
 * Both libraries export the same 25 functions in two flavours: VB_DECL marks the
 * Visual Basic flavour (standard call, undecorated name, 8-bit text in strings),
 * VC_DECL the C flavour (C convention, leading underscore, 16-bit text in strings).
 * Every argument occupies a 32-bit slot; byte arguments (Loop, the pipe index of
 * SendUSBDataX / GetUSBDataX) use only its low 8 bits. Every result is 32-bit.
 *
 * Threads: any export may be called from any thread at any time (not from a
 * signal handler, which could wait on its own thread's lock). Calls are
 * serialized process-wide: every export but SendBOOT and ondaro_boot holds one
 * lock for the whole call, so a call on one instrument waits while another
 * thread's call on any instrument (an upload, a second or so) runs, and never
 * mixes with it. SendBOOT and ondaro_boot hold a lock of their own and run
 * beside the other calls; two loads run one after the other. The packet size
 * that cuts an upload into chunks is one for the process: the bus-speed reply
 * of the most recent SetPortOpen or DefineUSB, on whichever instrument. With instruments on buses
 * of different speeds, call DefineUSB with the handle just before its upload,
 * and keep other threads from opening a port or calling DefineUSB between the
 * two (a lock of your own around both).
 */
#ifndef ONDARO_H
#define ONDARO_H

/* The version of the interface this header declares: the 25 exports, their
 * arguments and results, DATA_GENERATEUR and the BSTR helpers. Both libraries
 * offer this one interface; it changes only when the interface does. It is not
 * a library's version: each library has its own file version, which its
 * pkg-config file, its CMake package, its file name and its Windows version
 * resource give. */
#define ONDARO_INTERFACE_VERSION 1

#include <stdint.h>

#if defined(_WIN32)
#include <wtypes.h>
/* after wtypes.h, which it needs */
#include <oleauto.h>
#define ONDARO_EXPORT
#define VB_DECL __stdcall
#define VC_DECL __cdecl
#else
#include <stdlib.h>
#include <string.h>
#define ONDARO_EXPORT __attribute__((visibility("default")))
#define VB_DECL ONDARO_EXPORT
#define VC_DECL ONDARO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* An Automation string: the pointer addresses 16-bit units, preceded by their
 * 32-bit byte length and followed by two zero bytes. A null BSTR is the empty
 * string. Make them with the ondaro_bstr_* helpers below and free them (also the
 * one GetVersionSysteme hands back) with ondaro_bstr_free. */
typedef uint16_t OLECHAR;
typedef OLECHAR *BSTR;

/* A BSTR holding `length` raw bytes; null when memory runs out. */
static inline BSTR ondaro_bstr_from_bytes(const void *bytes, uint32_t length) {
  unsigned char *block = (unsigned char *)malloc((size_t)length + 6u);
  if (block == NULL) return NULL;
  memcpy(block, &length, 4);
  if (length > 0) memcpy(block + 4, bytes, length);
  block[4 + length] = 0;
  block[5 + length] = 0;
  return (BSTR)(void *)(block + 4);
}

/* A BSTR of 8-bit text, one byte per character: what a Visual Basic program
 * passes to the VB_DECL exports. */
static inline BSTR ondaro_bstr_from_text(const char *text) {
  return ondaro_bstr_from_bytes(text, text == NULL ? 0u : (uint32_t)strlen(text));
}

/* A BSTR of zero-terminated 16-bit text: what the VC_DECL exports expect. */
static inline BSTR ondaro_bstr_from_utf16(const uint16_t *text) {
  uint32_t count = 0;
  while (text != NULL && text[count] != 0) ++count;
  return ondaro_bstr_from_bytes(text, count * 2u);
}

/* The byte length kept before the data; 0 for a null BSTR. */
static inline uint32_t ondaro_bstr_byte_length(BSTR text) {
  uint32_t length = 0;
  if (text != NULL) memcpy(&length, (const unsigned char *)text - 4, 4);
  return length;
}

static inline void ondaro_bstr_free(BSTR text) {
  if (text != NULL) free((unsigned char *)text - 4);
}
#endif

/* The caller's waveform record, corrected in place by an upload. */
typedef struct DATA_GENERATEUR {
  int32_t NbreData;    /* samples of BufferOut to upload; counted down to 0 */
  uint8_t BaseDeTemps; /* time base of the full generator: 0, 1 or 2 */
  int32_t Reload;      /* reload value of the sample timing, sent as 16 bits */
  int32_t BufferOut[16000];
} DATA_GENERATEUR;

/* Port: open by the driver's device name (handle, 0 on failure); close (always 1).
 * Only the handle of an open port (SetPortOpen returned it, SetPortClose has
 * not closed it) is acted on: any other value (on Windows also a handle of the
 * caller's own, or a closed port's value that Windows has given to another
 * object) is sent no request and not closed, and gets the export's failure
 * result. On Windows at most 64 ports on device objects of the EZ-USB driver
 * are open at once. */
int32_t VB_DECL SetPortOpen(BSTR name);
int32_t VC_DECL _SetPortOpen(BSTR name);
int32_t VB_DECL SetPortClose(int32_t hHandle);
int32_t VC_DECL _SetPortClose(int32_t hHandle);

/* Queries. DefineUSB: packet size 64 or 512, 0 when the query failed.
 * _IsBusy: the status byte as a signed 8-bit value; 0 when no reply came.
 * GetVersionSysteme / _GetVersion: 1 done, 0 failed; _GetVersion needs 65 bytes. */
int32_t VB_DECL DefineUSB(int32_t hHandle);
int32_t VC_DECL _DefineUSB(int32_t hHandle);
int32_t VC_DECL _IsBusy(int32_t hHandle);
int32_t VB_DECL GetVersionSysteme(int32_t hHandle, BSTR *text);
int32_t VC_DECL _GetVersion(int32_t hHandle, char *buffer);

/* Waveforms: upload and start; start again without upload (both always 0; an
 * interrupted upload leaves NbreData above 0); stop (1 sent, 0 not sent).
 * Loop 1 repeats; any other value plays once. */
int32_t VB_DECL LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR *Generateur);
int32_t VC_DECL _LanceGenerateur(int32_t hHandle, int32_t Loop, DATA_GENERATEUR *Generateur);
int32_t VB_DECL LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR *Generateur);
int32_t VC_DECL _LanceRapide(int32_t hHandle, int32_t Loop, DATA_GENERATEUR *Generateur);
int32_t VB_DECL StopGenerateur(int32_t hHandle);
int32_t VC_DECL _StopGenerateur(int32_t hHandle);

/* Raw transfers, one bulk request each. SendPipe writes on a pipe that the
 * pipe table gives as OUT, GetPipe reads from one it gives as IN; against the
 * pipe's direction they move nothing (0, no request). The block forms go the
 * direction the pipe table gives the pipe. Send*: 1 when bytes moved, else 0.
 * Get*: the bytes moved.
 * The block of SendUSBDataX / GetUSBDataX is a 32-bit byte count followed by
 * the data; GetUSBDataX writes the count moved back into it. */
int32_t VB_DECL SendPipe(int32_t hHandle, void *buffer, uint32_t length, int32_t pipe);
int32_t VC_DECL _SendPipe(int32_t hHandle, void *buffer, uint32_t length, int32_t pipe);
int32_t VB_DECL GetPipe(int32_t hHandle, void *buffer, uint32_t length, int32_t pipe);
int32_t VC_DECL _GetPipe(int32_t hHandle, void *buffer, uint32_t length, int32_t pipe);
int32_t VB_DECL SendUSBDataX(int32_t hHandle, void *block, int32_t pipe);
int32_t VC_DECL _SendUSBDataX(int32_t hHandle, void *block, int32_t pipe);
int32_t VB_DECL GetUSBDataX(int32_t hHandle, void *block, int32_t pipe);
int32_t VC_DECL _GetUSBDataX(int32_t hHandle, void *block, int32_t pipe);

/* Firmware from an Intel HEX file: 0 loaded; 1 (SendBOOT) or 254 (_SendBOOT)
 * the device did not open, or a request of the load did not reach it (the
 * writing stopped there; the CPU release was still sent); 2 / 253 the file
 * could not be opened; 3 / 252 the file was refused (nothing was sent). */
int32_t VB_DECL SendBOOT(BSTR name, BSTR path);
int32_t VC_DECL _SendBOOT(BSTR name, BSTR path);

/* Extensions: exported by both libraries after the 25 (ordinals 26 on, C
 * convention), and no part of ONDARO_INTERFACE_VERSION: a program that needs
 * them looks them up by name and manages without them where they are missing.
 * Each holds the same process-wide lock as the 25 (ondaro_boot SendBOOT's own).
 * Text is 8-bit, zero-terminated, and never longer than the caller's `size`
 * bytes, the zero included; with `size` 0 (or a null `text`) nothing is
 * written. */

/* SetPortOpen for a device name of any length, zero-terminated UTF-8 (a
 * capture path in it included): the same handle, 0 when nothing opened (a null
 * `name` included). */
int32_t VC_DECL ondaro_open(const char *name);

/* SendBOOT for a device name and a firmware path of any length, each
 * zero-terminated UTF-8 (on Windows the file opens by its wide-character
 * name, so any file does): SendBOOT's results, 0 loaded, 1 the device not
 * reached (a null `name` included), 2 the file not opened (a null `path`
 * included, or one that is not UTF-8 on Windows), 3 the file refused. It holds
 * the firmware lock, as SendBOOT does. */
int32_t VC_DECL ondaro_boot(const char *name, const char *path);

/* Why the device `name` (as SetPortOpen or ondaro_open takes it, 8-bit) does
 * not open, tried again now: what is wrong with the name, what the search and
 * the open of the device found, what keeps its capture file from being made;
 * for a name that would open but is longer than SetPortOpen's 51 bytes, that.
 * Returns the explanation's full length in bytes (more than `size` - 1 when it
 * was cut short), or 0 when the name opens now (`text` then holds ""). A null
 * `name` is explained as such. */
int32_t VC_DECL ondaro_explain_open(const char *name, char *text, uint32_t size);

/* One instrument on the USB bus as the search of the libraries' USB driver
 * finds it, without opening it. */
#define ONDARO_NAME_SIZE 32
typedef struct ondaro_instrument {
  char ezusb_name[ONDARO_NAME_SIZE];          /* "Ezusb-N"; "" when its firmware does not run */
  char vendor_product_name[ONDARO_NAME_SIZE]; /* "usb:VVVV:PPPP:N" */
  char bus_address_name[ONDARO_NAME_SIZE];    /* "usb:BUS:ADDR" */
  char ids[ONDARO_NAME_SIZE];                 /* "04b4:8613" */
  char speed[ONDARO_NAME_SIZE];               /* low, full, high, super, super+ or unknown */
  uint32_t bus;
  uint32_t address;
  uint16_t vendor;
  uint16_t product;
  uint32_t bulk_pipes;      /* of interface 0 */
  int32_t firmware_running; /* 1: it shows the instrument's pipes, and Ezusb-N opens it */
} ondaro_instrument;

/* Every instrument on the bus, as `ondactl list` shows them (every device that
 * Ezusb-N opens, and every FX2 waiting for its firmware, in bus/address
 * order). Writes at most `capacity` records and returns how many instruments
 * there are, which may be more. Returns -1 when the bus cannot be read, with
 * why in `problem` (bounded by `problem_size` as above); no record is then
 * written. On Windows the search is WinUSB's. */
int32_t VC_DECL ondaro_list_instruments(ondaro_instrument *records, uint32_t capacity,
                                        char *problem, uint32_t problem_size);

/* What the library holds for the whole process, one for every handle (see
 * Threads above): the bus-speed reply of the latest SetPortOpen or DefineUSB,
 * and the pipe table that the latest SetPortOpen read. Nothing is sent. */
#define ONDARO_MAX_PIPES 16
typedef struct ondaro_link_state {
  int32_t packet_size; /* 64 or 512; 0: no bus-speed query answered (an upload asks again) */
  uint32_t pipe_count; /* pipes in the table, at most ONDARO_MAX_PIPES */
  uint8_t pipe_is_in[ONDARO_MAX_PIPES]; /* 1: pipe i reads (IN); 0: it sends (OUT) */
} ondaro_link_state;

/* Fills `state`: 1; 0 for a null `state`. */
int32_t VC_DECL ondaro_get_link_state(ondaro_link_state *state);

#ifdef __cplusplus
}
#endif

#endif /* ONDARO_H */
