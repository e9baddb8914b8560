/*
 * Rewrites raw and EEPROM images as Intel HEX text. image_form picks the reading, and the matching
 * records_of function checks the bounds, cuts the bytes into records through append_data and
 * closes the text with an end record. Input that is empty, cut off or beyond the 64 KiB address
 * space throws Failure, so no partial text is returned.
 */
#include "firmware_image.h"

#include <algorithm>
#include <cctype>

#include "errors.h"
#include "hex_bytes.h"
#include "report.h"

namespace ondactl {
namespace {

constexpr std::size_t record_data = 16;
constexpr std::size_t address_space = 0x10000;
constexpr unsigned char eeprom_boot_marker = 0xC2;
constexpr unsigned char eeprom_ids_marker = 0xC0;  // the ids alone, no firmware
constexpr std::size_t eeprom_header = 8;           // marker, ids, configuration byte
constexpr unsigned char last_record_flag = 0x80;

// Only the path's letters are lowered, so `extension` must be given in lower case: "FW.BIX"
// matches ".bix".
bool ends_with(std::string_view path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  return std::equal(
      extension.begin(), extension.end(), path.end() - extension.size(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// One Intel HEX record: length, address, type, data and its checksum.
void append_record(std::string& hex, std::uint16_t address, std::uint8_t type,
                   std::string_view data) {
  // The length field is one byte, so `data` may hold at most 255 bytes; append_data passes 16 or
  // fewer.
  std::string fields{static_cast<char>(data.size()), static_cast<char>(address >> 8),
                     static_cast<char>(address & 0xFF), static_cast<char>(type)};
  fields += data;
  unsigned sum = 0;
  for (const char byte : fields) sum += static_cast<unsigned char>(byte);
  // The checksum brings the sum of all the record's bytes to 0 modulo 256. For the end record the
  // fields are 00 00 00 01, the sum is 1 and the checksum FF, which gives ":00000001FF".
  fields.push_back(static_cast<char>(-sum & 0xFF));
  std::string line = ":";
  for (const char byte : fields) append_hex(line, static_cast<std::uint8_t>(byte));
  std::transform(line.begin(), line.end(), line.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  hex += line + "\n";
}

// The data records of `data` written from `address`.
void append_data(std::string& hex, std::size_t address, std::string_view data) {
  // 40 bytes from 0x0100 become records of 16, 16 and 8 bytes at 0x0100, 0x0110 and 0x0120, as
  // substr shortens the last one. Empty data adds no record.
  for (std::size_t at = 0; at < data.size(); at += record_data) {
    // The cast loses nothing because both callers have checked that the data ends within 0x10000.
    append_record(hex, static_cast<std::uint16_t>(address + at), 0, data.substr(at, record_data));
  }
}

void append_end(std::string& hex) { append_record(hex, 0, 1, {}); }

}  // namespace

ImageForm image_form(std::string_view path, bool binary) {
  // The flag is tested before the extensions, so with it even a .iic file is taken as raw, its
  // header included.
  if (binary || ends_with(path, ".bix")) return ImageForm::raw;
  if (ends_with(path, ".iic")) return ImageForm::eeprom;
  return ImageForm::intel_hex;
}

ImageRecords records_of_raw_image(std::string_view image, std::uint16_t address,
                                  const std::string& path) {
  if (image.empty()) throw Failure("firmware file '" + path + "' is empty; nothing was sent");
  // The sum is formed in size_t and cannot wrap at 16 bits: 16 bytes from 0xFFF0 end exactly at
  // 0x10000 and pass, 17 are refused.
  if (address + image.size() > address_space) {
    throw Failure("firmware file '" + path + "': a raw image of " + count_of(image.size(), "byte") +
                  " from " + hex(address, 4) +
                  " reaches beyond the 64 KiB that the download addresses; nothing was sent");
  }
  ImageRecords records;
  append_data(records.hex, address, image);
  append_end(records.hex);
  records.bytes = image.size();
  records.described =
      "a raw image of " + count_of(image.size(), "byte") + " from " + hex(address, 4);
  return records;
}

ImageRecords records_of_eeprom_image(std::string_view image, const std::string& path) {
  const std::string source = "firmware file '" + path + "'";
  // Tested before the length and marker check below, which would otherwise refuse such an image
  // with a less exact message.
  if (!image.empty() && static_cast<unsigned char>(image[0]) == eeprom_ids_marker) {
    throw Failure(source +
                  " is an EEPROM image of the ids alone (0xC0), with no firmware in it; "
                  "nothing was sent");
  }
  if (image.size() < eeprom_header || static_cast<unsigned char>(image[0]) != eeprom_boot_marker) {
    throw Failure(source +
                  " is not an EEPROM image of the FX2's boot format: it does not begin "
                  "with 0xC2; nothing was sent");
  }
  ImageRecords records;
  std::size_t count = 0;
  // The loop has no condition of its own: it ends at the record with the last-record flag, or by
  // throwing when the bytes run out first.
  for (std::size_t at = eeprom_header;;) {
    if (at + 4 > image.size()) {
      throw Failure(source + " ends at byte " + std::to_string(image.size()) +
                    " before the last record of the EEPROM image; nothing was sent");
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(image[at + i]); };
    // Tested before the length is decoded, so this record's data is neither bounds-checked nor
    // copied, and whatever follows it is ignored.
    if (byte(0) & last_record_flag) break;  // the CPU's start, which SendBOOT does itself
    // The length has ten bits, the upper two from the first byte. Record bytes 01 20 10 00 mean
    // 0x120 = 288 bytes at 0x1000, which append_data turns into 18 HEX records.
    const std::size_t length = static_cast<std::size_t>((byte(0) & 0x03) << 8 | byte(1));
    const std::size_t address = static_cast<std::size_t>(byte(2) << 8 | byte(3));
    if (at + 4 + length > image.size() || address + length > address_space) {
      throw Failure(source + ": the record at byte " + std::to_string(at) + " (" +
                    count_of(length, "byte") + " at " +
                    hex(static_cast<std::uint32_t>(address), 4) + ") reaches beyond " +
                    (at + 4 + length > image.size() ? "the file" : "the 64 KiB of addresses") +
                    "; nothing was sent");
    }
    append_data(records.hex, address, image.substr(at + 4, length));
    records.bytes += length;
    // Counts the records of the EEPROM image, not the HEX lines made from them.
    ++count;
    at += 4 + length;
  }
  append_end(records.hex);
  records.described =
      "an EEPROM image of " + count_of(count, "record") + ", " + count_of(records.bytes, "byte");
  return records;
}

}  // namespace ondactl
