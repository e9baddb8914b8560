#include "string_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>

#include "support.h"

namespace {

using device_link::narrow_c_string;
using device_link::narrow_vb_string;

struct Conversion {
  const char* what;
  test::Bstr (*make)();
  std::string vb_text;
  std::string c_text;
};

// The Visual Basic rule passes a string's bytes as they lie in memory, and the C
// rule the low byte of each 16-bit character as the host reads it, so where
// 8-bit and 16-bit text meet the result follows the host's byte order.
std::string by_host(std::string little_endian, std::string big_endian) {
  return std::endian::native == std::endian::little ? little_endian : big_endian;
}

// Each case is converted by both rules into a 52-byte buffer, as SetPortOpen does.
const Conversion conversions[] = {
    {"null string", [] { return test::Bstr(); }, "", ""},
    {"empty string", [] { return test::narrow(""); }, "", ""},
    {"8-bit text", [] { return test::narrow("sim,x"); }, "sim,x", by_host("sm", "i,")},
    {"16-bit text: a zero byte of its first character ends the 8-bit text",
     [] { return test::wide(u"sim"); }, by_host("s", ""), "sim"},
    {"above U+00FF keeps its low byte", [] { return test::wide(u"\u0141x"); },
     by_host("A\x01x",
             "\x01"
             "A"),
     "Ax"},
    {"odd byte length drops the last byte in C", [] { return test::narrow("abcde"); }, "abcde",
     by_host("ac", "bd")},
};

TEST(StringRules, ConvertBothFlavours) {
  for (const Conversion& conversion : conversions) {
    SCOPED_TRACE(conversion.what);
    test::Bstr text = conversion.make();
    std::array<char, 52> vb{};
    std::array<char, 52> c{};
    EXPECT_TRUE(narrow_vb_string(text.get(), vb));
    EXPECT_EQ(std::string(vb.data()), conversion.vb_text);
    EXPECT_TRUE(narrow_c_string(text.get(), c));
    EXPECT_EQ(std::string(c.data()), conversion.c_text);
  }
}

TEST(StringRules, LongestTextThatFitsTheBuffer) {
  for (std::size_t size : {std::size_t{50}, std::size_t{52}}) {
    SCOPED_TRACE(size);
    std::string longest(size - 1, 'n');
    std::string buffer(size + 8, '#');  // a canary past the end
    std::span<char> span(buffer.data(), size);
    EXPECT_TRUE(narrow_vb_string(test::narrow(longest).get(), span));
    EXPECT_EQ(std::string(buffer.data()), longest);

    std::u16string wide_longest(size - 1, u'n');
    EXPECT_TRUE(narrow_c_string(test::wide(wide_longest).get(), span));
    EXPECT_EQ(std::string(buffer.data()), longest);

    EXPECT_FALSE(narrow_vb_string(test::narrow(longest + "n").get(), span));
    EXPECT_FALSE(narrow_c_string(test::wide(wide_longest + u"n").get(), span));
    EXPECT_EQ(buffer[0], '\0') << "a refused text leaves an empty one";
    EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << "nothing written past the buffer";
  }
}

}  // namespace
