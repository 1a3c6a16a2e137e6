#include "library/index_loader.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qm::library {

// Follows the parser's events through exactly the text of a scan's library, building it
// as they come; any other event, a member out of place included, stops the parse.
class FileTextReader {
public:
    using string_t = Json::string_t;

    bool null() { return false; }
    bool boolean(bool) { return false; }
    bool number_integer(Json::number_integer_t) { return false; }
    bool number_unsigned(Json::number_unsigned_t) { return false; }
    bool number_float(Json::number_float_t, const string_t&) { return false; }
    bool binary(Json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool start_object(std::size_t)
    {
        switch (step_) {
        case Step::Library: return advance(Step::TreeKey);
        case Step::Root: return advance(Step::RootNameKey);
        case Step::ChildOrEnd: return advance(Step::ChildNameKey);
        case Step::EntryOrEnd: return advance(Step::EntryNameKey);
        default: return false;
        }
    }

    bool end_object()
    {
        switch (step_) {
        case Step::FileEnd:
        case Step::FolderEnd: return advance(Step::ChildOrEnd);
        case Step::RootEnd: return advance(Step::FlatKey);
        case Step::EntryEnd: return advance(Step::EntryOrEnd);
        case Step::LibraryEnd: return advance(Step::Done);
        default: return false;
        }
    }

    bool start_array(std::size_t)
    {
        switch (step_) {
        case Step::Children: return advance(Step::ChildOrEnd);
        case Step::Flat: return advance(Step::EntryOrEnd);
        default: return false;
        }
    }

    bool end_array()
    {
        if (step_ == Step::EntryOrEnd) {
            return advance(Step::LibraryEnd);
        }
        if (step_ != Step::ChildOrEnd) {
            return false;
        }
        folders_.pop_back();
        return advance(folders_.empty() ? Step::RootEnd : Step::FolderEnd);
    }

    bool key(string_t& key)
    {
        switch (step_) {
        case Step::TreeKey: return key == "tree" && advance(Step::Root);
        case Step::RootNameKey: return key == "name" && advance(Step::RootName);
        case Step::RootTypeKey: return key == "type" && advance(Step::RootType);
        case Step::RootPathKey: return key == "path" && advance(Step::RootPath);
        case Step::RootChildrenKey: return key == "children" && enter(CompactLibrary::root);
        case Step::ChildNameKey: return key == "name" && advance(Step::ChildName);
        case Step::ChildTypeKey: return key == "type" && advance(Step::ChildType);
        case Step::ChildLastKey:
            // The third member tells a file from a folder, and must agree with the type.
            if (key == "path") {
                return type_ == "file" && advance(Step::FilePath);
            }
            return key == "children" && type_ == "folder" && enter(library_.add_folder(folders_.back(), name_));
        case Step::FlatKey: return key == "flat" && advance(Step::Flat);
        case Step::EntryNameKey: return key == "n" && advance(Step::EntryName);
        case Step::EntryPathKey: return key == "p" && advance(Step::EntryPath);
        case Step::EntryFolderKey: return key == "f" && advance(Step::EntryFolder);
        default: return false;
        }
    }

    bool string(string_t& text)
    {
        switch (step_) {
        case Step::RootName: return text == "root" && advance(Step::RootTypeKey);
        case Step::RootType: return text == "folder" && advance(Step::RootPathKey);
        case Step::RootPath: return text.empty() && advance(Step::RootChildrenKey);
        case Step::ChildName:
        case Step::EntryName: name_.swap(text); return advance(step_ == Step::ChildName ? Step::ChildTypeKey : Step::EntryPathKey);
        case Step::ChildType: type_.swap(text); return advance(Step::ChildLastKey);
        case Step::FilePath: return library_.read_tree_file(folders_.back(), name_, text) && advance(Step::FileEnd);
        case Step::EntryPath: path_.swap(text); return advance(Step::EntryFolderKey);
        case Step::EntryFolder: return library_.read_flat_entry(name_, path_, text) && advance(Step::EntryEnd);
        default: return false;
        }
    }

    // The library read, when the whole text was one.
    std::optional<CompactLibrary> take()
    {
        if (step_ != Step::Done) {
            return std::nullopt;
        }
        return std::move(library_);
    }

private:
    // Where the text stands: the event each step names comes next.
    enum class Step {
        Library, TreeKey, Root, RootNameKey, RootName, RootTypeKey, RootType, RootPathKey, RootPath,
        RootChildrenKey, Children, ChildOrEnd, ChildNameKey, ChildName, ChildTypeKey, ChildType, ChildLastKey,
        FilePath, FileEnd, FolderEnd, RootEnd, FlatKey, Flat, EntryOrEnd, EntryNameKey, EntryName, EntryPathKey,
        EntryPath, EntryFolderKey, EntryFolder, EntryEnd, LibraryEnd, Done,
    };

    bool advance(Step next)
    {
        step_ = next;
        return true;
    }

    // Reads `folder`'s children next.
    bool enter(uint32_t folder)
    {
        folders_.push_back(folder);
        return advance(Step::Children);
    }

    Step step_ = Step::Library;
    CompactLibrary library_;
    std::vector<uint32_t> folders_;  // the folders whose children are being read, innermost last
    std::string name_, type_, path_;  // of the node or entry being read
};

namespace {

constexpr std::string_view file_root_open = R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [)";
constexpr std::string_view file_child_open = R"({"name": ")";
constexpr std::string_view file_file_middle = R"(", "type": "file", "path": ")";
constexpr std::string_view file_folder_middle = R"(", "type": "folder", "children": [)";
constexpr std::string_view file_flat_open = R"(, "flat": [)";
constexpr std::string_view file_entry_open = R"({"n": ")";
constexpr std::string_view file_entry_path = R"(", "p": ")";
constexpr std::string_view file_entry_folder = R"(", "f": ")";
constexpr std::string_view file_item_close = R"("})";
constexpr std::string_view file_separator = ", ";

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_utf8(std::string& out, uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence of more than one byte at `at`, or 0.
size_t utf8_sequence(const unsigned char* at, const unsigned char* end)
{
    const unsigned char lead = at[0];
    size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, narrower after some leads
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - at) < length || at[1] < low || at[1] > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if (at[k] < 0x80 || at[k] > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// Reads the index file's text when it is byte for byte in the form the program writes,
// far quicker than the parser's events can be followed. It takes nothing else: a text
// in any other form, valid or not, is left to FileTextReader, so what it reads is
// always what FileTextReader would have read.
class ExactTextReader {
public:
    explicit ExactTextReader(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size())
    {
    }

    std::optional<CompactLibrary> read()
    {
        if (!take(file_root_open) || !read_tree() || !take(file_flat_open) || !read_flat() || !take("]}") ||
            at_ != end_) {
            return std::nullopt;
        }
        return std::move(library_);
    }

private:
    bool take(std::string_view expected)
    {
        if (static_cast<size_t>(end_ - at_) < expected.size() || std::memcmp(at_, expected.data(), expected.size()) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool next_is(char c) const { return at_ != end_ && *at_ == static_cast<unsigned char>(c); }

    // The root's children and its closing "]}", each folder's children in turn.
    bool read_tree()
    {
        std::vector<uint32_t> open{CompactLibrary::root};
        bool first = true;
        while (!open.empty()) {
            if (next_is(']')) {
                open.pop_back();
                if (!take("]}")) {
                    return false;
                }
                first = false;
                continue;
            }
            if ((!first && !take(file_separator)) || !take(file_child_open)) {
                return false;
            }
            first = false;
            const auto name = text(name_);
            if (!name) {
                return false;
            }
            if (take(file_file_middle)) {
                const auto path = text(path_);
                if (!path || !take(file_item_close) || !library_.read_tree_file(open.back(), *name, *path)) {
                    return false;
                }
            } else if (take(file_folder_middle)) {
                open.push_back(library_.add_folder(open.back(), *name));
                first = true;
            } else {
                return false;
            }
        }
        return true;
    }

    bool read_flat()
    {
        for (bool first = true; !next_is(']'); first = false) {
            if ((!first && !take(file_separator)) || !take(file_entry_open)) {
                return false;
            }
            const auto name = text(name_);
            const auto path = name && take(file_entry_path) ? text(path_) : std::nullopt;
            const auto folder = path && take(file_entry_folder) ? text(folder_) : std::nullopt;
            if (!folder || !take(file_item_close) || !library_.read_flat_entry(*name, *path, *folder)) {
                return false;
            }
        }
        return true;
    }

    // A string's content up to its closing quote, which is left to come next: a view of the
    // text itself, or of `scratch` when it holds escapes. Nullopt for a control
    // character, an escape JSON has not, or bytes that are not well-formed UTF-8.
    std::optional<std::string_view> text(std::string& scratch)
    {
        const unsigned char* start = at_;
        while (at_ != end_) {
            const unsigned char c = *at_;
            if (c == '"') {
                return std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(at_ - start));
            }
            if (c == '\\') {
                scratch.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(at_ - start));
                return escaped_text(scratch);
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c < 0x80) {
                ++at_;
            } else if (const size_t length = utf8_sequence(at_, end_)) {
                at_ += length;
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
                const size_t length = utf8_sequence(at_, end_);
                if (length == 0) {
                    return std::nullopt;
                }
                out.append(reinterpret_cast<const char*>(at_), length);
                at_ += length;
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
                append_utf8(out, code_point);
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
            const int digit = hex_value(static_cast<char>(*at_++));
            if (digit < 0) {
                return std::nullopt;
            }
            unit = (unit << 4) | static_cast<uint32_t>(digit);
        }
        return unit;
    }

    const unsigned char* at_;
    const unsigned char* end_;
    CompactLibrary library_;
    std::string name_, path_, folder_;  // hold the node's or entry's texts that had escapes
};

std::optional<CompactLibrary> CompactLibrary::from_file_text(std::string_view text)
{
    if (auto library = ExactTextReader(text).read()) {
        return library;
    }
    FileTextReader reader;
    if (!parse_json_events(text, reader)) {
        return std::nullopt;
    }
    return reader.take();
}

std::optional<PublishedLibrary> load_library(std::string_view text)
{
    if (auto library = CompactLibrary::from_file_text(text)) {
        return PublishedLibrary(std::move(*library));
    }
    // Any other text is read as a value, which is still a library in the scan's shape
    // when the text only gave one of its members twice.
    auto value = parse_json_document(text);
    if (!value) {
        return std::nullopt;
    }
    return PublishedLibrary(std::move(*value));
}

}  // namespace qm::library
