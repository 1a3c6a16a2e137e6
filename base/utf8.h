#pragma once
// Reading and writing UTF-8, strictly: overlong forms, surrogates, code points above
// U+10FFFF and cut sequences are ill-formed.

#include <cstdint>
#include <string_view>

namespace qm {

// What reading one item of UTF-8 gives: a code point, or ill_formed for bytes that
// are not well-formed UTF-8, and how many bytes it took (at least one). An ill-formed
// item is the longest start of a well-formed sequence found there, or else one byte,
// so reading resumes at the first byte that could begin one.
struct Utf8Item {
    static constexpr char32_t ill_formed = 0x110000;
    char32_t code_point;
    unsigned length;
};

// Reads the item at `at`, which lies before `end`.
inline Utf8Item read_utf8(const unsigned char* at, const unsigned char* end)
{
    const unsigned char lead = at[0];
    if (lead < 0x80) {
        return {lead, 1};
    }
    unsigned length = 0;
    char32_t code_point = 0;
    // The second byte's range, narrower after the leads whose sequences could
    // otherwise be overlong, a surrogate or above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {Utf8Item::ill_formed, 1};
    }
    for (unsigned k = 1; k < length; ++k) {
        if (at + k == end || at[k] < low || at[k] > high) {
            return {Utf8Item::ill_formed, k};
        }
        code_point = code_point << 6 | (at[k] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length};
}

// Writes the UTF-8 of `code_point` (a scalar value) at `out`; returns the end of it.
inline char* write_utf8(char* out, char32_t code_point)
{
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | code_point >> 6);
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | code_point >> 12);
        *out++ = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | code_point >> 18);
        *out++ = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Whether all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace qm
