#include "library/library_reader.h"

#include "base/escapes.h"
#include "base/utf8.h"
#include "library/library_shape.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qm::library {

namespace {

using shape::Layout;
using shape::Object;
using shape::Slot;
using shape::Token;

// Whether the eight bytes at `at` are all ASCII and none is a quote, a backslash or a
// control character. A word has a byte below n when (x - n·ones) & ~x & highs, and a byte
// equal to b when x ^ b·ones has a byte below 1.
inline bool plain_ascii_word(const unsigned char* at)
{
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highs = 0x8080808080808080;
    const auto below = [](uint64_t x, uint64_t n) { return (x - n * ones) & ~x & highs; };
    uint64_t x;
    std::memcpy(&x, at, 8);
    return ((x & highs) | below(x, 0x20) | below(x ^ ('"' * ones), 1) | below(x ^ ('\\' * ones), 1)) == 0;
}

// Reads the text straight into a library, following the file form's layouts: each gap
// is first compared byte for byte with the form's own text, which is what makes the
// program's own files quick to read, and otherwise read token by token, white space and
// escapes allowed where the strict parser allows them. Anything else stops the reading,
// so what it takes is exactly what parsing the value and finding the shape in it would.
class Reader {
public:
    explicit Reader(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()),
          library_layout_(shape::layout(Object::Library, JsonStyle::File)),
          root_layout_(shape::layout(Object::Root, JsonStyle::File)),
          folder_layout_(shape::layout(Object::Folder, JsonStyle::File)),
          file_layout_(shape::layout(Object::File, JsonStyle::File)),
          entry_layout_(shape::layout(Object::Entry, JsonStyle::File)),
          separator_(shape::element_separator(JsonStyle::File))
    {
        // A node is told a file or a folder only after its first member, a text of both.
        if (file_layout_.gaps[0].text != folder_layout_.gaps[0].text || file_layout_.slots[0] != folder_layout_.slots[0] ||
            !shape::is_text(file_layout_.slots[0])) {
            throw std::logic_error("files and folders begin differently");
        }
    }

    std::optional<CompactLibrary> read()
    {
        Texts texts;
        for (size_t step = 0;; ++step) {
            const Stop stop = read_object(library_layout_, step, texts);
            if (stop == Stop::Done) {
                break;
            }
            if (stop == Stop::Failed) {
                return std::nullopt;
            }
            const Slot slot = library_layout_.slots[step];
            if (!(slot == Slot::Tree ? read_tree() : slot == Slot::Flat && read_flat())) {
                return std::nullopt;
            }
        }
        skip_space();
        if (at_ != end_) {
            return std::nullopt;
        }
        return std::move(library_);
    }

private:
    // The texts of the object being read: views of the text, or of a scratch string
    // when they hold escapes.
    struct Texts {
        std::string_view name, path, folder;
    };

    enum class Stop {
        Failed,
        Nested,  // at a member whose value is an object or an array of them
        Done,    // after the object's end
    };

    // Takes the gap before `layout`'s member at `step` and, when that member's value is a
    // text, the text.
    bool take_member(const Layout& layout, size_t step, Texts& texts)
    {
        if (!take_gap(layout.gaps[step])) {
            return false;
        }
        const auto read_into = [this](std::string_view& into, std::string& scratch) {
            const auto value = text(scratch);
            into = value.value_or("");
            return value.has_value();
        };
        switch (layout.slots[step]) {
        case Slot::Name: return read_into(texts.name, name_);
        case Slot::Path: return read_into(texts.path, path_);
        case Slot::Folder: return read_into(texts.folder, folder_);
        default: return true;
        }
    }

    // Reads `layout` from `step` up to the next member whose value is not a text, or to
    // the object's end; `step` is then that member's.
    Stop read_object(const Layout& layout, size_t& step, Texts& texts)
    {
        for (; step < layout.slots.size(); ++step) {
            if (!take_member(layout, step, texts)) {
                return Stop::Failed;
            }
            if (!shape::is_text(layout.slots[step])) {
                return Stop::Nested;
            }
        }
        return take_gap(layout.gaps.back()) ? Stop::Done : Stop::Failed;
    }

    // The root and every node below it. The folders whose children are being read are
    // on a stack of their own, so that no depth exhausts the thread's.
    bool read_tree()
    {
        struct Open {
            uint32_t folder;
            const Layout* layout;
            size_t step;  // the member after its children
            bool first = true;
        };
        Texts texts;
        size_t step = 0;
        if (read_object(root_layout_, step, texts) != Stop::Nested || root_layout_.slots[step] != Slot::Children) {
            return false;
        }
        std::vector<Open> open{{CompactLibrary::root, &root_layout_, step + 1}};
        while (!open.empty()) {
            Open& at = open.back();
            skip_space();
            if (next_is(']')) {
                step = at.step;
                if (read_object(*at.layout, step, texts) != Stop::Done) {
                    return false;
                }
                open.pop_back();
                continue;
            }
            if (!std::exchange(at.first, false) && !take_gap(separator_)) {
                return false;
            }
            const uint32_t parent = at.folder;
            texts = {};
            if (!take_member(file_layout_, 0, texts)) {
                return false;
            }
            const unsigned char* after_first = at_;
            step = 1;
            if (read_object(file_layout_, step, texts) == Stop::Done) {
                if (!add(texts, parent)) {
                    return false;
                }
                continue;
            }
            // Not a file: read again as a folder from the member after the first.
            at_ = after_first;
            step = 1;
            if (read_object(folder_layout_, step, texts) != Stop::Nested || folder_layout_.slots[step] != Slot::Children) {
                return false;
            }
            open.push_back({library_.add_folder(parent, texts.name), &folder_layout_, step + 1});
        }
        return true;
    }

    // The flat list's elements, up to its closing bracket.
    bool read_flat()
    {
        for (bool first = true;; first = false) {
            skip_space();
            if (next_is(']')) {
                return true;
            }
            if (!first && !take_gap(separator_)) {
                return false;
            }
            Texts texts;
            size_t step = 0;
            if (read_object(entry_layout_, step, texts) != Stop::Done || !add(texts, std::nullopt)) {
                return false;
            }
        }
    }

    // Adds a tree's file to `parent`, or else a flat entry. Its path must end with its name.
    bool add(const Texts& texts, std::optional<uint32_t> parent)
    {
        if (!texts.path.ends_with(texts.name)) {
            return false;
        }
        const std::string_view prefix = texts.path.substr(0, texts.path.size() - texts.name.size());
        // Consecutive files of one folder share a place.
        const auto& places = library_.places();
        const uint32_t place = !places.empty() && places.back().prefix == prefix && places.back().folder_name == texts.folder
                                   ? static_cast<uint32_t>(places.size() - 1)
                                   : library_.add_place(prefix, texts.folder);
        if (parent) {
            library_.add_tree_file(*parent, texts.name, place);
        } else {
            library_.add_flat_entry(texts.name, place);
        }
        return true;
    }

    void skip_space()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }

    bool next_is(char c) const { return at_ != end_ && *at_ == static_cast<unsigned char>(c); }

    // Compared eight bytes at a time in place: the gaps are short, and a call to memcmp
    // for each would cost a good part of the reading.
    bool take(std::string_view expected)
    {
        const size_t size = expected.size();
        if (static_cast<size_t>(end_ - at_) < size) {
            return false;
        }
        size_t k = 0;
        for (; k + 8 <= size; k += 8) {
            uint64_t have;
            uint64_t want;
            std::memcpy(&have, at_ + k, 8);
            std::memcpy(&want, expected.data() + k, 8);
            if (have != want) {
                return false;
            }
        }
        for (; k < size; ++k) {
            if (at_[k] != static_cast<unsigned char>(expected[k])) {
                return false;
            }
        }
        at_ += size;
        return true;
    }

    bool take_gap(const Layout::Gap& gap)
    {
        if (take(gap.text)) {
            return true;
        }
        const unsigned char* start = at_;
        if (take_tokens(gap)) {
            return true;
        }
        at_ = start;
        return false;
    }

    bool take_tokens(const Layout::Gap& gap)
    {
        for (const Token& token : gap.tokens) {
            if (token.kind != Token::Kind::Close) {
                skip_space();
            }
            if (!next_is(token.kind == Token::Kind::Mark ? token.mark : '"')) {
                return false;
            }
            ++at_;
            if (token.kind == Token::Kind::String) {
                const auto content = text(key_);
                if (!content || *content != token.text) {
                    return false;
                }
                ++at_;  // the closing quote
            }
        }
        return true;
    }

    // A string's content up to its closing quote, which is left to come next: a view of the
    // text itself, or of `scratch` when it holds escapes. Nullopt for a control
    // character, an escape JSON has not, or bytes that are not well-formed UTF-8.
    std::optional<std::string_view> text(std::string& scratch)
    {
        // A local position, which the compiler keeps in a register: most of the time
        // spent reading goes into this loop.
        const unsigned char* const start = at_;
        const unsigned char* at = start;
        // A path mostly begins with a long plain prefix.
        while (end_ - at >= 8 && plain_ascii_word(at)) {
            at += 8;
        }
        while (at != end_) {
            const unsigned char c = *at;
            if (c == '"' || c == '\\') {
                at_ = at;
                const std::string_view plain(reinterpret_cast<const char*>(start), static_cast<size_t>(at - start));
                if (c == '"') {
                    return plain;
                }
                scratch.assign(plain);
                return escaped_text(scratch);
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c < 0x80) {
                ++at;
            } else if (const Utf8Item item = read_utf8(at, end_); item.code_point != Utf8Item::ill_formed) {
                at += item.length;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The rest of a string that holds escapes, decoded into `out`.
    std::optional<std::string_view> escaped_text(std::string& out)
    {
        while (at_ != end_) {
            const unsigned char c = *at_;
            if (c == '"') {
                return std::string_view(out);
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c >= 0x80) {
                const Utf8Item item = read_utf8(at_, end_);
                if (item.code_point == Utf8Item::ill_formed) {
                    return std::nullopt;
                }
                out.append(reinterpret_cast<const char*>(at_), item.length);
                at_ += item.length;
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ == end_) {
                return std::nullopt;
            }
            switch (*at_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = hex_unit();
                if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
                    return std::nullopt;
                }
                uint32_t code_point = *unit;
                if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                    const auto low = take("\\u") ? hex_unit() : std::nullopt;
                    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                        return std::nullopt;
                    }
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                }
                char bytes[4];
                out.append(bytes, write_utf8(bytes, code_point));
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The four hex digits of a \u escape.
    std::optional<uint32_t> hex_unit()
    {
        if (end_ - at_ < 4) {
            return std::nullopt;
        }
        uint32_t unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_digit_value(static_cast<char>(*at_++));
            if (digit < 0) {
                return std::nullopt;
            }
            unit = (unit << 4) | static_cast<uint32_t>(digit);
        }
        return unit;
    }

    const unsigned char* at_;
    const unsigned char* end_;
    const Layout& library_layout_;
    const Layout& root_layout_;
    const Layout& folder_layout_;
    const Layout& file_layout_;
    const Layout& entry_layout_;
    const Layout::Gap& separator_;
    CompactLibrary library_;
    std::string name_, path_, folder_, key_;  // hold the texts that had escapes
};

}  // namespace

std::optional<CompactLibrary> read_library_text(std::string_view text) { return Reader(text).read(); }

}  // namespace qm::library
