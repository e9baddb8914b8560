// Firmware images that are not Intel HEX, turned into Intel HEX records for
// SendBOOT's own reader, as fxload loads them: a raw image (fxload's .bix,
// sigrok's .fw), written from one address, and an EEPROM image in the FX2's
// second-stage boot format (.iic: 0xC2, the ids and a configuration byte,
// then records of a 2-byte length and a 2-byte address, both high byte first,
// and their data; the last record, flagged by bit 7 of its length, writes the
// CPU control register to start the CPU, which SendBOOT does itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondactl {

enum class ImageForm { intel_hex, raw, eeprom };

// The form of the firmware file `path`: raw when `binary` (--binary) or for a
// .bix file, eeprom for a .iic file, otherwise Intel HEX.
ImageForm image_form(std::string_view path, bool binary);

struct ImageRecords {
  std::string hex;        // Intel HEX records, 16 data bytes a line, and the end record
  std::size_t bytes = 0;  // the image's bytes that the records carry
  std::string described;  // "a raw image of 1024 bytes from 0x0000"
};

// Throws Failure naming `path` for an image that does not fit the 64 KiB that
// the records address, or an EEPROM image that is not one (or holds no
// firmware, or ends before its last record).
ImageRecords records_of_raw_image(std::string_view image, std::uint16_t address,
                                  const std::string& path);
ImageRecords records_of_eeprom_image(std::string_view image, const std::string& path);

}  // namespace ondactl
