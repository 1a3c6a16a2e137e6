#include "library/packed_library.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::library {

namespace {

void put_u32(std::string& out, uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    out.append(bytes, 4);
}

void put_i32(std::string& out, int32_t value) { put_u32(out, static_cast<uint32_t>(value)); }

void put_i32s(std::string& out, const std::vector<int32_t>& values)
{
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int32_t));
    } else {
        for (const int32_t value : values) {
            put_i32(out, value);
        }
    }
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// What a text holds that its copy must mind.
struct Kind {
    bool beyond_ascii = false;
    bool escaped = false;  // a character that JSON escapes: a control character, a quote or a backslash
    bool nul = false;
};

Kind kind_of(std::string_view text)
{
    // Eight bytes at a time: a word has a byte below n when (x - n·ones) & ~x & highs,
    // and a byte equal to b when x ^ b·ones has a zero byte.
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highs = 0x8080808080808080;
    const auto below = [](uint64_t x, uint64_t n) { return (x - n * ones) & ~x & highs; };
    uint64_t high = 0;
    uint64_t special = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        high |= x & highs;
        special |= below(x, 0x20) | below(x ^ ('"' * ones), 1) | below(x ^ ('\\' * ones), 1);
    }
    Kind kind{high != 0, special != 0, false};
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        kind.beyond_ascii = kind.beyond_ascii || byte >= 0x80;
        kind.escaped = kind.escaped || needs_escape(byte);
    }
    kind.nul = kind.escaped && text.find('\0') != std::string_view::npos;
    return kind;
}

// The texts in their two runs, ASCII and the others, each text ended by a NUL, and for
// each text in order a byte that tells which run holds it (1 for the other one).
struct Texts {
    std::string ascii, wide, runs;

    // Adds `text` as the JSON answer's reader gets it back: valid UTF-8 as it is and
    // each other byte as U+FFFD. The file form of a JSON string does exactly that,
    // besides escaping quotes, backslashes and control characters, which are then
    // undone here. False for a text holding a NUL.
    bool add(std::string_view text)
    {
        const Kind kind = kind_of(text);
        if (kind.nul) {
            return false;
        }
        const bool plain = !kind.beyond_ascii;
        const bool escaped = kind.escaped;
        runs += plain ? '\0' : '\1';
        std::string& out = plain ? ascii : wide;
        if (!escaped) {
            if (plain) {
                out += text;
            } else {
                append_json_string_content(out, text, JsonStyle::File);
            }
        } else {
            std::string json;
            append_json_string_content(json, text, JsonStyle::File);
            unescape(out, json);
        }
        out += '\0';
        return true;
    }

    static void unescape(std::string& out, std::string_view json)
    {
        for (size_t i = 0; i < json.size(); ++i) {
            if (json[i] != '\\') {
                out += json[i];
                continue;
            }
            const char kind = json[++i];
            switch (kind) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                // Only control characters are written as \u00XX in the file form.
                out += static_cast<char>(std::stoi(std::string(json.substr(i + 3, 2)), nullptr, 16));
                i += 4;
                break;
            default: out += kind; break;  // a quote or a backslash
            }
        }
    }
};

int32_t as_i32(size_t value)
{
    // The compact library's indices are 32-bit already; a count past this is no library.
    if (value > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("library too large");
    }
    return static_cast<int32_t>(value);
}

// Numbers texts by their content: `texts` starts with the nodes' names, numbered by
// their place, and number_of appends each text it has not met.
class TextNumbers {
public:
    explicit TextNumbers(std::vector<std::string_view>& texts) : texts_(texts) { grow(texts.size()); }

    // Lets number_of find texts_[number], unless an equal text is known already.
    void know(size_t number) { find_or_add(texts_[number], static_cast<int32_t>(number)); }

    int32_t number_of(std::string_view text) { return find_or_add(text, -1); }

private:
    // A known text's number beside its hash's upper half, which settles most
    // mismatches without reading the text.
    struct Slot {
        uint32_t tag;
        int32_t number;  // -1 for a free slot
    };

    // The number of the known text equal to `text`; otherwise `number` is entered for it,
    // or, when that is -1, the text is appended under a new number.
    int32_t find_or_add(std::string_view text, int32_t number)
    {
        if (2 * (known_ + 1) > slots_.size()) {
            grow(2 * slots_.size());
        }
        const uint64_t hash = std::hash<std::string_view>{}(text);
        const auto tag = static_cast<uint32_t>(hash >> 32);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.number < 0) {
                if (number < 0) {
                    number = as_i32(texts_.size());
                    texts_.push_back(text);
                }
                slot = {tag, number};
                ++known_;
                return number;
            }
            if (slot.tag == tag && texts_[static_cast<size_t>(slot.number)] == text) {
                return slot.number;
            }
        }
    }

    void grow(size_t at_least)
    {
        size_t size = 64;
        while (size < 2 * at_least) {
            size *= 2;
        }
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size, Slot{0, -1}));
        const size_t mask = size - 1;
        for (const Slot& slot : old) {
            if (slot.number >= 0) {
                size_t at = std::hash<std::string_view>{}(texts_[static_cast<size_t>(slot.number)]) & mask;
                while (slots_[at].number >= 0) {
                    at = (at + 1) & mask;
                }
                slots_[at] = slot;
            }
        }
    }

    std::vector<std::string_view>& texts_;
    std::vector<Slot> slots_;
    size_t known_ = 0;
};

}  // namespace

std::optional<std::string> packed_library(const CompactLibrary& library)
{
    const auto& folders = library.folders();
    const auto& files = library.files();
    const auto& places = library.places();
    const auto& flat = library.flat();

    // The tree in preorder: each node's name, depth and place, and where each file lies.
    std::vector<std::string_view> names;
    std::vector<int32_t> depths;
    std::vector<int32_t> node_places;
    std::vector<int32_t> file_node(files.size(), -1);
    names.reserve(folders.size() + files.size());
    depths.reserve(names.capacity());
    node_places.reserve(names.capacity());
    struct Open {
        uint32_t folder;
        size_t next;
    };
    std::vector<Open> open{{CompactLibrary::root, 0}};
    names.push_back("root");
    depths.push_back(-1);
    node_places.push_back(-1);
    while (!open.empty()) {
        Open& top = open.back();
        const auto& children = folders[top.folder].children;
        if (top.next == children.size()) {
            open.pop_back();
            continue;
        }
        const auto child = children[top.next++];
        const auto depth = as_i32(open.size() - 1);
        depths.push_back(depth);
        if (child.kind == CompactLibrary::ChildKind::File) {
            file_node[child.index] = as_i32(names.size());
            names.push_back(files[child.index].name);
            node_places.push_back(as_i32(files[child.index].place));
        } else {
            names.push_back(folders[child.index].name);
            node_places.push_back(-1);
            open.push_back({child.index, 0});
        }
    }

    // A place's texts are given by their numbers, which they share with equal texts: a
    // folder name with a folder's name, a prefix with the same prefix of another place.
    TextNumbers numbers(names);
    for (size_t node = 1; node < names.size(); ++node) {
        if (node_places[node] < 0) {
            numbers.know(node);
        }
    }
    std::vector<int32_t> place_prefixes(places.size());
    std::vector<int32_t> place_folders(places.size());
    for (size_t k = 0; k < places.size(); ++k) {
        place_prefixes[k] = numbers.number_of(places[k].prefix);
        place_folders[k] = numbers.number_of(places[k].folder_name);
    }
    // After a scan the flat entry of each index is the tree's file of that index. After
    // reading the index file the entries have texts of their own: finding their files
    // by name would cost the server more than the page gains.
    std::vector<int32_t> flat_texts(flat.size());
    std::vector<int32_t> flat_places(flat.size());
    for (size_t k = 0; k < flat.size(); ++k) {
        flat_places[k] = as_i32(flat[k].place);
        if (k < files.size() && file_node[k] >= 0 && files[k].name == flat[k].name) {
            flat_texts[k] = file_node[k];
        } else {
            flat_texts[k] = as_i32(names.size());
            names.push_back(flat[k].name);
        }
    }

    Texts texts;
    texts.ascii.reserve(16 * names.size());
    for (const std::string_view text : names) {
        if (!texts.add(text)) {
            return std::nullopt;
        }
    }

    std::string out;
    out.reserve(32 + 8 * (names.size() + places.size() + flat.size()) + texts.runs.size() + texts.ascii.size() +
                texts.wide.size());
    out += "QMPL";
    put_u32(out, 1);
    put_i32(out, as_i32(depths.size()));
    put_i32(out, as_i32(places.size()));
    put_i32(out, as_i32(flat.size()));
    put_i32(out, as_i32(texts.runs.size()));
    put_i32(out, as_i32(texts.ascii.size()));
    put_i32(out, as_i32(texts.wide.size()));
    put_i32s(out, depths);
    put_i32s(out, node_places);
    put_i32s(out, place_prefixes);
    put_i32s(out, place_folders);
    put_i32s(out, flat_texts);
    put_i32s(out, flat_places);
    out += texts.runs;
    out += texts.ascii;
    out += texts.wide;
    return out;
}

}  // namespace qm::library
