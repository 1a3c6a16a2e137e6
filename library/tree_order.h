#pragma once
// Pruning and ordering of the library's folder tree.

#include "base/lower_case.h"
#include "base/json_text.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

// Puts `children` in display order: folders first, then files, each group by
// lower_case_key of the name, stably. The vector itself stays; only its elements move.
template <class Child, class IsFile, class NameOf>
void put_in_display_order(std::vector<Child>& children, IsFile is_file, NameOf name_of)
{
    struct Key {
        bool file;
        std::string name;
    };
    std::vector<Key> keys;
    keys.reserve(children.size());
    for (const Child& child : children) {
        keys.push_back({is_file(child), lower_case_key(name_of(child))});
    }
    std::vector<size_t> order(children.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (keys[a].file != keys[b].file) {
            return !keys[a].file;
        }
        return keys[a].name < keys[b].name;
    });
    if (std::is_sorted(order.begin(), order.end())) {
        return;
    }
    std::vector<Child> sorted;
    sorted.reserve(children.size());
    for (size_t index : order) {
        sorted.push_back(std::move(children[index]));
    }
    children.swap(sorted);
}

// Calls `each` once for every index below `count`, spread over up to `threads`
// threads (this one among them); returns when all calls have.
void for_each_index_on_threads(size_t count, unsigned threads, const std::function<void(size_t)>& each);

// Keeps, in their order, the elements of `list` for which `stays` holds.
template <class T>
void keep_where(std::vector<T>& list, const std::vector<char>& stays)
{
    size_t kept = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        if (stays[k]) {
            if (kept != k) {
                list[kept] = std::move(list[k]);
            }
            ++kept;
        }
    }
    list.resize(kept);
}

}  // namespace qm::library
