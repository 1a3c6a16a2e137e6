/*
 * Runs one table of texts through percent decoding twice, first against written expectations and
 * then against the HTTP library's own decoder, each time with '+' kept and with '+' as a blank.
 * Both tests share the table, so a new row must also hold for the library. The reading of single
 * hex digits is checked apart.
 */
#include "base/escapes.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace qm {
namespace {

using namespace std::string_literals;

struct DecodeCase : testing::Named {
    std::string text;
    std::string itself;  // decoded with '+' as itself
    std::string blank;   // decoded with '+' as a blank
};

class PercentDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoding, Decodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(percent_decoded(c.text, Plus::Itself), c.itself);
    EXPECT_EQ(percent_decoded(c.text, Plus::Blank), c.blank);
}

// The front checks the framing headers as the HTTP library will read them, and the
// library percent-decodes every header value: the two must decode alike.
TEST_P(PercentDecoding, AgreesWithTheHttpLibrary)
{
    const auto& c = GetParam();
    // The library's flag says whether '+' becomes a blank, so false pairs with Plus::Itself. The
    // function sits in the library's internal namespace, so an upgrade may change it.
    EXPECT_EQ(percent_decoded(c.text, Plus::Itself), httplib::detail::decode_url(c.text, false));
    EXPECT_EQ(percent_decoded(c.text, Plus::Blank), httplib::detail::decode_url(c.text, true));
}

// In \"%%41\" the first percent has no two hex digits after it and stays, then %41 gives A. Output
// is not read again: %2541 becomes %41 and stops there. The NUL row needs the s suffix, as a plain
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecoding,
    ::testing::Values(DecodeCase{{"empty"}, "", "", ""},
                      DecodeCase{{"plain"}, "chunked", "chunked", "chunked"},
                      DecodeCase{{"bytes in either case"}, "%41%4a%4A%20", "AJJ ", "AJJ "},
                      DecodeCase{{"plus"}, "a+b", "a+b", "a b"},
                      DecodeCase{{"an escaped plus is never a blank"}, "%2B", "+", "+"},
                      DecodeCase{{"decoded once only"}, "%2541", "%41", "%41"},
                      DecodeCase{{"percent before an escape"}, "%%41", "%A", "%A"},
                      DecodeCase{{"lone percent at the end"}, "100%", "100%", "100%"},
                      DecodeCase{{"one digit only"}, "%4", "%4", "%4"},
                      DecodeCase{{"not hex"}, "%G1%1G", "%G1%1G", "%G1%1G"},
                      DecodeCase{{"nul"}, "a%00b", "a\0b"s, "a\0b"s},
                      DecodeCase{{"bytes that are not utf-8"}, "%FF%C3", "\xFF\xC3", "\xFF\xC3"},
                      DecodeCase{{"utf-8 bytes"}, "%D7%90", "\xD7\x90", "\xD7\x90"},
                      DecodeCase{{"code point"}, "%u05D0%u0041", "\xD7\x90" "A", "\xD7\x90" "A"},
                      DecodeCase{{"code point in three bytes"}, "%uFFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
                      DecodeCase{{"surrogate is dropped"}, "a%uD800b", "ab", "ab"},
                      DecodeCase{{"code point cut short"}, "%u05D", "%u05D", "%u05D"},
                      DecodeCase{{"code point without digits"}, "%u+", "%u+", "%u "},
                      DecodeCase{{"capital u is no code point"}, "%U0041", "%U0041", "%U0041"}),
    qm::testing::case_name);

TEST(HexDigitValue, ReadsEitherCaseAndNothingElse)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // Mostly the direct neighbours of the accepted ranges in ASCII: '/' and ':' around the digits,
    // '@' and '`' before the letters, 'G' and 'g' after them.
    for (const char c : {'g', 'G', ' ', '\0', '/', ':', '@', '`'}) {
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
    }
}

}  // namespace
}  // namespace qm
