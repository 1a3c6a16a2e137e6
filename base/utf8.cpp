/*
 * Validates text by decoding it item by item, up to the first ill-formed one.
 */
#include "base/utf8.h"

namespace qm {

bool is_valid_utf8(std::string_view text)
{
    // Unsigned, because where char is signed, bytes from 0x80 up would pass as ASCII.
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at < end) {
        if (*at < 0x80) {
            ++at;
            continue;
        }
        const Utf8Item item = read_utf8(at, end);
        if (item.code_point == Utf8Item::ill_formed) {
            return false;
        }
        at += item.length;
    }
    return true;
}

}  // namespace qm
