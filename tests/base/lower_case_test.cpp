// Our lower-casing against ICU's root-locale lower-casing, which it replaces; both
// follow the same Unicode version on Debian 12 (15.0).
#include "base/lower_case.h"

#include "base/utf8.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// Gives the reference result that both Comparison::check and the SigmaContexts cases hold ours
// against. An ICU error becomes an exception, which GoogleTest reports as a failed test, so a
// broken reference cannot pass for an equal text.
std::string icu_lower_case(std::string_view text)
{
    // Opened on the first call and kept for the whole run, since the tests below call this
    // millions of times. If opening throws, the static stays uninitialized and the next call tries
    // again.
    static UCaseMap* const root_rules = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* rules = ucasemap_open("", 0, &status);
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("ucasemap_open: ") + u_errorName(status));
        }
        return rules;
    }();
    // Lower-casing can lengthen a text: U+0130 is two bytes and becomes i and U+0307, three bytes,
    // for which this makes room for 2 * 3 + 4 = 10. The 4 keeps the buffer from being empty for an
    // empty text. If the room were too small, ICU would report an overflow and the check below
    // would throw.
    std::string out(text.size() * 3 + 4, '\0');
    // Must start as success: ICU functions return at once, doing nothing, when the status they are
    // given already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(root_rules, out.data(), static_cast<int32_t>(out.size()),
                                                text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ucasemap_utf8ToLower: ") + u_errorName(status));
    }
    // Cuts off the unused zero bytes, which would otherwise count as a difference from ours.
    out.resize(static_cast<size_t>(length));
    return out;
}

// The UTF-8 of `code_point` as ICU writes it, so the inputs do not depend on our writer.
std::string icu_utf8(UChar32 code_point)
{
    // U8_APPEND_UNSAFE checks neither the room nor the code point, so the array has the longest
    // length a code point can take, and callers must pass a code point in range that is no
    // surrogate. The macro itself moves `length` on.
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code_point);
    return std::string(bytes, static_cast<size_t>(length));
}

std::string hex(std::string_view text)
{
    std::string out;
    // Read as unsigned char, because a plain char may be signed and a byte such as ff would then
    // print as ffffffff.
    for (unsigned char c : text) {
        // Two digits, the space and the closing NUL fill the four places exactly.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x ", c);
        out += byte;
    }
    return out;
}

// Compares the two on `text`; on a difference, says where, for the first few.
class Comparison {
public:
    // Runs both on the same bytes and counts without stopping, so one run shows how widespread a
    // fault is. The tests must still expect differences() to be 0 at their end, which puts the
    // full count in the output.
    void check(const std::string& text)
    {
        const std::string ours = lower_case_key(text);
        const std::string icu = icu_lower_case(text);
        // The order matters: the count goes up only when the texts differ, and it goes on rising
        // past 10 while the messages stop there.
        if (ours != icu && ++differences_ <= 10) {
            ADD_FAILURE() << "text " << hex(text) << "\n ours " << hex(ours) << "\n  ICU " << hex(icu);
        }
    }
    int differences() const { return differences_; }

private:
    int differences_ = 0;
};

// Surrogates have no well-formed UTF-8, so callers skip or replace them before icu_utf8 would
// write them as ill-formed bytes.
bool is_surrogate(UChar32 c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

TEST(LowerCase, EveryCodePointAloneAsIcu)
{
    Comparison comparison;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (!is_surrogate(c)) {
            comparison.check(icu_utf8(c));
        }
    }
    EXPECT_EQ(comparison.differences(), 0);
}

// Each context tells apart, for the code point X, whether ICU takes it as cased, as
// case-ignorable or as neither when it decides a capital sigma's form.
TEST(LowerCase, EveryCodePointBesideASigmaAsIcu)
{
    const std::string sigma = "\u03a3";
    Comparison comparison;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (is_surrogate(c)) {
            continue;
        }
        const std::string x = icu_utf8(c);
        // A sigma takes its final form when a cased letter comes before it and none after, with
        // case-ignorable characters passed over on both sides. Here only a cased X gives ς; in the
        // next text a cased or an ignorable X does, as the A is then reached through it.
        comparison.check(x + sigma);
        comparison.check("A" + x + sigma);
        // The same question for what follows: here a cased X gives σ and the other two ς, while
        // with the closing a an ignorable X gives σ too. Over the four texts a cased X yields ς ς
        // σ σ, an ignorable one σ ς ς σ, and one that is neither σ σ ς ς, so no two kinds look
        // alike.
        comparison.check("A" + sigma + x);
        comparison.check("A" + sigma + x + "a");
    }
    EXPECT_EQ(comparison.differences(), 0);
}

// The inner braces of each case fill the base, then come the input and the lower-cased text
// expected of both implementations.
struct SigmaCase : testing::Named {
    std::string text;
    std::string key;
};

class SigmaContexts : public ::testing::TestWithParam<SigmaCase> {};

// Both sides are held against the written key, so a failure of the second line alone means that
// the key disagrees with ICU, not that ours is wrong.
TEST_P(SigmaContexts, FinalSigmaAsIcu)
{
    EXPECT_EQ(lower_case_key(GetParam().text), GetParam().key);
    EXPECT_EQ(icu_lower_case(GetParam().text), GetParam().key);
}

// In "ΑΣΣ" the first sigma has a cased letter after it, the second sigma, and becomes σ; only the
// last becomes ς. An ill-formed byte is neither cased nor ignorable, so it ends the search for a
// letter on either side.
INSTANTIATE_TEST_SUITE_P(
    Base, SigmaContexts,
    ::testing::Values(
        SigmaCase{{"alone"}, "Σ", "σ"},
        SigmaCase{{"at_the_end"}, "ΟΔΟΣ", "οδος"},
        SigmaCase{{"at_the_start"}, "ΣΑ", "σα"},
        SigmaCase{{"between_letters"}, "ΑΣΑ", "ασα"},
        SigmaCase{{"before_a_space"}, "ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
        SigmaCase{{"before_a_digit"}, "ΑΣ1", "ας1"},
        SigmaCase{{"after_a_space"}, "Α Σ", "α σ"},
        SigmaCase{{"after_an_ascii_letter"}, "aΣ", "aς"},
        SigmaCase{{"before_an_ascii_letter"}, "ΑΣb", "ασb"},
        SigmaCase{{"after_a_lower_case_letter"}, "αΣ", "ας"},
        SigmaCase{{"two_at_the_end"}, "ΑΣΣ", "ασς"},
        SigmaCase{{"past_an_apostrophe_before"}, "Α'Σ", "α'ς"},
        SigmaCase{{"past_an_apostrophe_after"}, "ΑΣ'Α", "ασ'α"},
        SigmaCase{{"apostrophe_at_the_end"}, "ΑΣ'", "ας'"},
        SigmaCase{{"only_ignorables_before"}, "'\u0301Σ", "'\u0301σ"},
        SigmaCase{{"past_a_combining_acute_before"}, "Α\u0301Σ", "α\u0301ς"},
        SigmaCase{{"past_a_combining_acute_after"}, "ΑΣ\u0301Α", "ασ\u0301α"},
        SigmaCase{{"combining_acute_at_the_end"}, "ΑΣ\u0301", "ας\u0301"},
        SigmaCase{{"past_a_soft_hyphen"}, "Α\u00adΣ\u00adΑ", "α\u00adσ\u00adα"},
        SigmaCase{{"past_a_period"}, "ΑΣ.ΠΔΦ", "ασ.πδφ"},
        SigmaCase{{"cased_and_ignorable_ypogegrammeni_before"}, "\u0345Σ", "\u0345σ"},
        SigmaCase{{"cased_and_ignorable_modifier_after"}, "ΑΣ\u02b0", "ας\u02b0"},
        SigmaCase{{"after_a_titlecase_letter"}, "\u01c5Σ", "\u01c6ς"},
        SigmaCase{{"after_a_letter_outside_the_basic_plane"}, "\U00010400Σ", "\U00010428ς"},
        SigmaCase{{"after_an_uncased_letter"}, "שΣ", "שσ"},
        SigmaCase{{"after_ill_formed_bytes"}, "Α\xffΣ", "α\xffσ"},
        SigmaCase{{"before_ill_formed_bytes"}, "ΑΣ\xff" "Α", "ας\xff" "α"},
        SigmaCase{{"after_a_cut_sequence"}, "Α\xe2\x82Σ", "α\xe2\x82σ"}),
    testing::case_name);

// Random texts of items from the ranges where casing is varied, ill-formed bytes among them.
TEST(LowerCase, SeededRandomTextsAsIcu)
{
    struct Range {
        UChar32 first;
        UChar32 last;
    };
    // Both ends of a range belong to it. The capital sigma stands twice as a range of its own, so
    // that it turns up often enough to meet many neighbours.
    const std::vector<Range> ranges = {
        {0x20, 0x7E},       {0xC0, 0x24F},     {0x250, 0x2FF},    {0x300, 0x36F},   {0x370, 0x3FF},
        {0x3A3, 0x3A3},     {0x3A3, 0x3A3},    {0x400, 0x52F},    {0x530, 0x58F},   {0x5D0, 0x5EA},
        {0x10A0, 0x10FF},   {0x13A0, 0x13FF},  {0x1C80, 0x1CBF},  {0x1E00, 0x1FFF}, {0x2000, 0x206F},
        {0x2160, 0x218F},   {0x24B6, 0x24E9},  {0x2C00, 0x2C7F},  {0xA640, 0xA7FF}, {0xAB70, 0xABBF},
        {0xFB00, 0xFB17},   {0xFE00, 0xFE0F},  {0xFF21, 0xFF5A},  {0x10400, 0x104FF}, {0x10570, 0x105BF},
        {0x10C80, 0x10CFF}, {0x118A0, 0x118FF}, {0x16E40, 0x16E9F}, {0x1E900, 0x1E95F}, {0xE0000, 0xE01EF},
        {0x130, 0x130},     {0x0, 0x10FFFF},
    };
    const std::vector<std::string> ill_formed = {"\x80", "\xbf", "\xc0", "\xc3", "\xe2\x82", "\xed\xa0\x80",
                                                 "\xf0\x9f\x98", "\xf4\x90", "\xf5", "\xff"};
    // The fixed seed makes a failure repeatable with the same standard library. The standard fixes
    // the numbers of mt19937 but not how the distributions use them, so another library may build
    // other texts.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> length_of(0, 12);
    // The upper bound is inclusive, so this can give one more than the last index; that extra
    // value picks an ill-formed piece below.
    std::uniform_int_distribution<size_t> range_of(0, ranges.size());
    std::uniform_int_distribution<size_t> ill_formed_of(0, ill_formed.size() - 1);
    Comparison comparison;
    for (int n = 0; n < 300'000; ++n) {
        std::string text;
        // The length is drawn once, before the loop; 0 gives an empty text, which is compared as
        // well.
        for (size_t k = length_of(random); k > 0; --k) {
            const size_t pick = range_of(random);
            if (pick == ranges.size()) {
                // Neighbouring pieces can join into something well-formed: "\xe2\x82" followed by
                // "\x80" is U+2080.
                text += ill_formed[ill_formed_of(random)];
                continue;
            }
            UChar32 c = std::uniform_int_distribution<UChar32>(ranges[pick].first, ranges[pick].last)(random);
            // Only the last range, which spans all code points, can give a surrogate.
            text += icu_utf8(is_surrogate(c) ? 0xFFFD : c);
        }
        comparison.check(text);
    }
    EXPECT_EQ(comparison.differences(), 0);
}

// ICU's U8_NEXT on `bytes`: the code point or -1, and how many bytes it read.
std::pair<int32_t, int32_t> icu_next(const uint8_t* bytes, int32_t length)
{
    int32_t i = 0;
    UChar32 c = 0;
    // The macro moves `i` past what it read and makes `c` negative for an ill-formed item: e2 82
    // 41 gives -1 and 2, leaving the 41 to be read next. It reads the first byte without a check,
    // so `length` must be at least 1.
    U8_NEXT(bytes, i, length, c);
    return {c < 0 ? -1 : c, i};
}

// Where reading resumes after an ill-formed item decides what follows it, so the
// items must be ICU's, not only the verdict on a whole text.
TEST(Utf8, ItemsAsIcu)
{
    int differences = 0;
    const auto compare = [&](const uint8_t* bytes, int32_t length) {
        const Utf8Item ours = read_utf8(bytes, bytes + length);
        // Brings our marker for an ill-formed item to the -1 that icu_next returns, so that the
        // two can be compared.
        const int32_t code_point = ours.code_point == Utf8Item::ill_formed ? -1 : static_cast<int32_t>(ours.code_point);
        const auto [icu_code_point, icu_length] = icu_next(bytes, length);
        if ((code_point != icu_code_point || static_cast<int32_t>(ours.length) != icu_length) && ++differences <= 10) {
            ADD_FAILURE() << "bytes " << hex(std::string_view(reinterpret_cast<const char*>(bytes), length))
                          << ": ours " << code_point << " in " << ours.length << ", ICU " << icu_code_point << " in "
                          << icu_length;
        }
    };
    // Goes through all 16,777,216 texts of three bytes, the first byte in the highest place. Where
    // the first item is shorter, the remaining bytes show that reading stops in the right place.
    for (uint32_t n = 0; n < (1u << 24); ++n) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        compare(bytes, 3);
        // The low two bytes are zero once for each first byte, so each text of one byte is tried
        // exactly once, sequences cut after their lead among them. The next test does the same for
        // the 65,536 pairs.
        if ((n & 0xFFFF) == 0) {
            compare(bytes, 1);
        }
        if ((n & 0xFF) == 0) {
            compare(bytes, 2);
        }
    }
    // All texts of four bytes would be too many, so these are the values where the rules for a
    // byte change: after E0 the second byte starts at A0, after ED it ends at 9F, after F0 it
    // starts at 90 and after F4 it ends at 8F. The 24 values give 331,776 texts.
    const uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                             0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    for (uint8_t a : edges) {
        for (uint8_t b : edges) {
            for (uint8_t c : edges) {
                for (uint8_t d : edges) {
                    const uint8_t bytes[4] = {a, b, c, d};
                    compare(bytes, 4);
                }
            }
        }
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace qm
