#pragma once
// The names of a replacement's temporary files, the same on every platform, so that
// leftovers are recognised whichever platform's program left them: a dot, the target's
// name, ".qm-", six letters or digits and ".tmp" (".config.json.qm-Ab3xZ9.tmp"). Used
// by the platform files alone.

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace qm::platform {

struct TemporaryName {
    static constexpr size_t random_length = 6;
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    std::string prefix;
    std::string suffix = ".tmp";

    // For a target whose own name is `file_name` (UTF-8).
    static TemporaryName for_file(std::string_view file_name)
    {
        return TemporaryName{"." + std::string(file_name) + ".qm-"};
    }

    bool matches(std::string_view name) const
    {
        if (name.size() != prefix.size() + random_length + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            return false;
        }
        const auto random = name.substr(prefix.size(), random_length);
        return std::all_of(random.begin(), random.end(),
                           [](char c) { return letters.find(c) != std::string_view::npos; });
    }

    // The name with `fill` in place of the random part (mkstemp's "XXXXXX"), or random
    // letters and digits when no fill is given.
    std::string with_random_part(char fill = '\0') const
    {
        std::string name = prefix;
        if (fill != '\0') {
            name.append(random_length, fill);
        } else {
            thread_local std::mt19937 generator{std::random_device{}()};
            std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
            for (size_t i = 0; i < random_length; ++i) {
                name += letters[pick(generator)];
            }
        }
        return name + suffix;
    }
};

}  // namespace qm::platform
