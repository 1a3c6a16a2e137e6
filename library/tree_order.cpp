#include "library/tree_order.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace qm::library {

namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU's lower-casing of a text that is not all ASCII, UTF-8 to UTF-8 with the root
// locale's rules. Bytes that are not UTF-8 come through as they are, which only
// affects where such a name sorts.
std::string icu_lower_case(std::string_view text)
{
    static const UCaseMap* const root_rules = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* rules = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? rules : nullptr;
    }();
    if (root_rules == nullptr) {
        return std::string(text);
    }
    // Full lower-casing grows a text by at most three times (İ becomes i and a dot).
    std::string out(text.size() * 3 + 4, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(root_rules, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

void for_each_index_on_threads(size_t count, unsigned threads, const std::function<void(size_t)>& each)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < count;) {
            each(k);
        }
    };
    std::vector<std::thread> helpers;
    // Helpers are a speed-up only: without threads to spare, fewer do the work.
    try {
        for (unsigned t = 1; t < std::min<size_t>(threads, count); ++t) {
            helpers.emplace_back(work);
        }
    } catch (const std::system_error&) {
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
}

std::string lower_case_key(std::string_view text)
{
    if (!is_ascii(text)) {
        return icu_lower_case(text);
    }
    // In ASCII the default lower-casing maps exactly A-Z to a-z.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace qm::library
