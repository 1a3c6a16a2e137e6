/*
 * Checks the base64 encoder and decoder both ways against fixed pairs, then checks that the
 * decoder answers nullopt to text the encoder would not have written.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

struct Pair {
    std::string bytes;
    std::string text;
};

// The examples of RFC 4648, and bytes that use the alphabet's last two digits.
const Pair pairs[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xD8\xFF\xFB\xEF", "/9j/++8="},
};

TEST(Base64, EncodesAndDecodesTheKnownPairs)
{
    for (const Pair& pair : pairs) {
        EXPECT_EQ(base64_encoded(pair.bytes), pair.text);
        EXPECT_EQ(base64_decoded(pair.text), pair.bytes) << pair.text;
    }
}

TEST(Base64, RefusesAnyOtherText)
{
    // "Zh==" fails on its spare bits: h is digit 33, 100001 in binary, and its low four bits must
    // be zero.
    for (const char* text : {"Zg", "Zg=", "Zm8", "Zm9vYg", "Zm9vYmE", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v",
                             "Zm_v", "Zm9vYg=a"}) {
        EXPECT_EQ(base64_decoded(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace qm
