#include "library/tree_order.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace qm::library {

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

}  // namespace qm::library
