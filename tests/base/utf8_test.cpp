/*
 * Checks is_valid_utf8 against a table of byte strings, each with the verdict expected. The valid
 * ones lie at the edges of each sequence length and around the surrogates; the others each break a
 * rule of strict UTF-8, by an overlong form, a surrogate, a value too high, or a missing or stray
 * continuation byte.
 */
#include "base/utf8.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Utf8Case : testing::Named {
    std::string text;
    bool valid;
};

class ValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, StrictUtf8)
{
    EXPECT_EQ(is_valid_utf8(GetParam().text), GetParam().valid);
}

// The NUL case gives its length, as a string made from the bare literal would end at the NUL. The
// ill-formed sequences sit right beside a limit: e0 9f bf would be U+07FF, which fits in two
// bytes, and f4 90 80 80 would be 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Base, ValidUtf8,
    ::testing::Values(Utf8Case{{"empty"}, "", true},
                      Utf8Case{{"ascii_with_nul"}, std::string("a\0b", 3), true},
                      Utf8Case{{"two_three_and_four_bytes"}, "\u00e9\u05e9\u20ac\U0001F600", true},
                      Utf8Case{{"edges_of_each_length"}, "\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", true},
                      Utf8Case{{"around_the_surrogates"}, "\ud7ff\ue000", true},
                      Utf8Case{{"overlong_two_bytes"}, "\xc0\x80", false},
                      Utf8Case{{"overlong_two_bytes_highest"}, "\xc1\xbf", false},
                      Utf8Case{{"overlong_three_bytes"}, "\xe0\x9f\xbf", false},
                      Utf8Case{{"overlong_four_bytes"}, "\xf0\x8f\xbf\xbf", false},
                      Utf8Case{{"first_surrogate"}, "\xed\xa0\x80", false},
                      Utf8Case{{"last_surrogate"}, "\xed\xbf\xbf", false},
                      Utf8Case{{"above_10FFFF"}, "\xf4\x90\x80\x80", false},
                      Utf8Case{{"lead_beyond_F4"}, "\xf5\x80\x80\x80", false},
                      Utf8Case{{"ff_byte"}, "a\xff", false},
                      Utf8Case{{"cut_at_the_end"}, "ok\xf0\x9f\x98", false},
                      Utf8Case{{"cut_before_ascii"}, "\xe2\x82z", false},
                      Utf8Case{{"lead_without_continuation"}, "\xc3", false},
                      Utf8Case{{"lone_continuation"}, "a\x80z", false},
                      Utf8Case{{"continuation_after_a_full_sequence"}, "\xc3\xa9\xa9", false}),
    testing::case_name);

}  // namespace
}  // namespace qm
