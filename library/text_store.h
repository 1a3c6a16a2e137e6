#pragma once
// The text arena of a compact library.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace qm::library {

// Texts copied into blocks that never move, so that views of them stay valid.
class TextStore {
public:
    std::string_view store(std::string_view text);

private:
    static constexpr size_t block_size = size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t room_ = 0;  // free bytes at the end of the last block
    char* next_ = nullptr;
};

}  // namespace qm::library
