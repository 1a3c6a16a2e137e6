/*
 * Packs texts end to end, without terminators, into blocks that live as long as the store.
 */
#include "library/text_store.h"

#include <algorithm>
#include <cstring>

namespace qm::library {

std::string_view TextStore::store(std::string_view text)
{
    if (text.size() > room_) {
        // A text over 1 MiB gets a block of exactly its size.
        const size_t size = std::max(block_size, text.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        next_ = blocks_.back().get();
        room_ = size;
    }
    if (text.empty()) {
        return {};
    }
    std::memcpy(next_, text.data(), text.size());
    std::string_view stored(next_, text.size());
    next_ += text.size();
    room_ -= text.size();
    return stored;
}

}  // namespace qm::library
