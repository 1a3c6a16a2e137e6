// Every code point folded alone against ICU, which does what the page's fold does
// (lower case, NFKD, without marks): the table is made from the same Unicode version
// (15.0 on Debian 12).

#include "base/search_words.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace qm {
namespace {

// Letters and numbers make words; marks do not, which is how icu_folded loses accents and points
// after decomposition.
bool is_word(UChar32 c)
{
    const int8_t type = u_charType(c);
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 && type != U_UNASSIGNED;
}

// The folded word `c` makes alone, by ICU's rules; empty when it makes none.
std::string icu_folded(UChar32 c, const icu::Normalizer2& nfkd)
{
    if (!is_word(c)) {
        return {};
    }
    icu::UnicodeString text(c);
    // One round may not be enough: U+1D400, a mathematical bold A, has no lower case, decomposes
    // to A, and becomes a only in the second round. The third finds no change and ends the loop.
    for (int round = 0; round < 4; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString next = nfkd.normalize(icu::UnicodeString(text).toLower(icu::Locale::getRoot()), status);
        EXPECT_TRUE(U_SUCCESS(status));
        if (next == text) {
            break;
        }
        text = next;
    }
    std::u32string kept;
    // Steps by code point, since a character beyond U+FFFF takes two units in the string.
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        UChar32 d = text.char32At(at);
        // Turns final sigma and the five final Hebrew letters into their ordinary forms. This
        // comes after decomposition so that it reaches presentation forms too: U+FB3A becomes
        // U+05DA and a dagesh, then U+05DB alone.
        switch (d) {
        case 0x03C2: d = 0x03C3; break;
        case 0x05DA: d = 0x05DB; break;
        case 0x05DD: d = 0x05DE; break;
        case 0x05DF: d = 0x05E0; break;
        case 0x05E3: d = 0x05E4; break;
        case 0x05E5: d = 0x05E6; break;
        default: break;
        }
        if (is_word(d)) {
            kept += static_cast<char32_t>(d);
        }
    }
    std::string out;
    icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(kept.data()), static_cast<int32_t>(kept.size()))
        .toUTF8String(out);
    return out;
}

TEST(SearchWordsAgainstIcu, EveryCodePointFoldsAsIcuFoldsIt)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    int differences = 0;
    // Stops at 20 differences, so a wrong table does not flood the output.
    for (UChar32 c = 0; c <= 0x10FFFF && differences < 20; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string text;
        icu::UnicodeString(c).toUTF8String(text);
        WordReader reader(text);
        // A code point that makes no word gives an empty string here, matching the empty result of
        // icu_folded. Only the first word is read.
        const std::string ours = reader.next() ? std::string(reader.folded()) : std::string();
        const std::string theirs = icu_folded(c, *nfkd);
        if (ours != theirs) {
            ++differences;
            ADD_FAILURE() << "U+" << std::hex << c << ": ours \"" << ours << "\", ICU's \"" << theirs << '"';
        }
    }
}

}  // namespace
}  // namespace qm
