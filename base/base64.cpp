/*
 * Converts between raw bytes and Base64 text. Both directions go through a 24-bit group held in an
 * integer: three bytes on one side, four six-bit digits on the other. The decoder's table is built
 * from the encoder's alphabet at compile time, so the two cannot disagree about a digit.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qm {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t not_a_digit = -1;

constexpr std::array<int8_t, 256> digit_values = [] {
    std::array<int8_t, 256> values{};
    values.fill(not_a_digit);
    for (size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
    return values;
}();

}  // namespace

std::string base64_encoded(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t have = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < have ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        // A group of n bytes needs n + 1 digits. The single byte "M" gives the digits 19 and 16,
        // then two pads: "TQ==".
        for (size_t k = 0; k < 4; ++k) {
            out += k <= have ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

std::optional<std::string> base64_decoded(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted in the last group alone, so a "=" anywhere else is looked up as a
        // digit and refused.
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4 - padding; ++k) {
            const int8_t digit = digit_values[static_cast<unsigned char>(text[i + k])];
            if (digit == not_a_digit) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<uint32_t>(digit);
        }
        // Moves the digits to where a full group has them. "TR==" leaves a 1 bit below its only
        // byte and is refused, while "TQ==" passes.
        group <<= 6 * padding;
        // Padding stands for whole bytes: the bits it leaves in the last digit are zero.
        if ((group & ((1u << (8 * padding)) - 1)) != 0) {
            return std::nullopt;
        }
        for (size_t k = 0; k < 3 - padding; ++k) {
            out += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
        }
    }
    return out;
}

}  // namespace qm
