#include "library/compact_library.h"

#include "library/tree_order.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace qm::library {

std::string_view TextStore::store(std::string_view text)
{
    if (text.size() > room_) {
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

namespace {

uint32_t next_index(size_t size)
{
    if (size >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("library too large");
    }
    return static_cast<uint32_t>(size);
}

}  // namespace

CompactLibrary::CompactLibrary()
{
    folders_.push_back({texts_.store("root"), {}});
}

uint32_t CompactLibrary::child_folder(uint32_t parent, std::string_view name)
{
    for (const Child& child : folders_[parent].children) {
        if (child.kind == ChildKind::Folder && folders_[child.index].name == name) {
            return child.index;
        }
    }
    return add_folder(parent, name);
}

uint32_t CompactLibrary::add_folder(uint32_t parent, std::string_view name)
{
    answer_length_.set(0);
    const uint32_t index = next_index(folders_.size());
    folders_.push_back({texts_.store(name), {}});
    folders_[parent].children.push_back({ChildKind::Folder, index});
    return index;
}

uint32_t CompactLibrary::add_place(std::string_view prefix, std::string_view folder_name)
{
    answer_length_.set(0);
    const uint32_t index = next_index(places_.size());
    places_.push_back({texts_.store(prefix), texts_.store(folder_name)});
    return index;
}

void CompactLibrary::add_file(uint32_t parent, std::string_view name, uint32_t place)
{
    answer_length_.set(0);
    const uint32_t index = next_index(files_.size());
    files_.push_back({texts_.store(name), place});
    flat_.push_back(files_.back());
    folders_[parent].children.push_back({ChildKind::File, index});
}

bool CompactLibrary::prune_and_order_folder(uint32_t folder)
{
    auto& children = folders_[folder].children;
    std::erase_if(children, [this](const Child& child) {
        return child.kind == ChildKind::Folder && !prune_and_order_folder(child.index);
    });
    order_children(folder);
    return !children.empty();
}

void CompactLibrary::order_children(uint32_t folder)
{
    put_in_display_order(
        folders_[folder].children, [](const Child& child) { return child.kind == ChildKind::File; },
        [this](const Child& child) {
            return child.kind == ChildKind::File ? files_[child.index].name : folders_[child.index].name;
        });
}

namespace {

// The fixed pieces of the two text forms, keys and separators included.
struct Pieces {
    std::string_view library_open, tree_middle, library_close;
    std::string_view entry_open, entry_name, entry_path, entry_close;  // f, n, p in their form's order
    std::string_view root_open, folder_open, folder_close;             // children in between
    std::string_view file_open, file_path, file_close;
    std::string_view comma;
    bool answer;
};

// The answer form sorts keys: "children" < "name" < "path" < "type", "f" < "n" < "p", "flat" < "tree".
constexpr Pieces answer_pieces{
    R"({"flat":[)", R"(],"tree":)", "}\n",
    R"({"f":")", R"(","n":")", R"(","p":")", R"("})",
    R"({"children":[)", R"({"children":[)", R"(],"name":")",
    R"({"name":")", R"(","path":")", R"(","type":"file"})",
    ",", true};

constexpr Pieces file_pieces{
    R"({"tree": )", R"(, "flat": [)", "]}",
    R"({"n": ")", R"(", "p": ")", R"(", "f": ")", R"("})",
    R"({"name": "root", "type": "folder", "path": "", "children": [)", R"({"name": ")", R"(", "type": "folder", "children": [)",
    R"({"name": ")", R"(", "type": "file", "path": ")", R"("})",
    ", ", false};

class Writer {
public:
    Writer(const CompactLibrary& library, std::string& out, JsonStyle style,
           const CompactLibrary::Drain& drain)
        : library_(library), out_(out), style_(style), drain_(drain),
          pieces_(style == JsonStyle::Answer ? answer_pieces : file_pieces)
    {
    }

    void write(CompactLibrary::Part part)
    {
        if (part == CompactLibrary::Part::Flat) {
            flat();
        } else if (part == CompactLibrary::Part::Tree) {
            tree();
        } else if (pieces_.answer) {
            out_ += pieces_.library_open;
            flat();
            out_ += pieces_.tree_middle;
            tree();
        } else {
            out_ += pieces_.library_open;
            tree();
            out_ += pieces_.tree_middle;
            flat();
        }
        if (part == CompactLibrary::Part::Whole) {
            out_ += pieces_.library_close;
        }
        if (drain_ && !stopped_) {
            drain_(out_);
        }
    }

private:
    static constexpr size_t block = size_t{1} << 18;

    void maybe_drain()
    {
        if (drain_ && out_.size() >= block && !drain_(out_)) {
            stopped_ = true;
        }
    }

    void escaped(std::string_view text) { append_json_string_content(out_, text, style_); }

    // The escaped form of a place's prefix, kept while consecutive files share it.
    const std::string& prefix_of(uint32_t place)
    {
        if (place != cached_place_) {
            cached_prefix_.clear();
            append_json_string_content(cached_prefix_, library_.places()[place].prefix, style_);
            cached_place_ = place;
        }
        return cached_prefix_;
    }

    const std::string& name_of(const CompactLibrary::File& file)
    {
        name_.clear();
        append_json_string_content(name_, file.name, style_);
        return name_;
    }

    void flat()
    {
        bool first = true;
        for (const auto& file : library_.flat()) {
            if (stopped_) {
                return;
            }
            if (!first) {
                out_ += pieces_.comma;
            }
            first = false;
            const std::string& name = name_of(file);
            const std::string& prefix = prefix_of(file.place);
            if (pieces_.answer) {
                out_ += pieces_.entry_open;
                escaped(library_.places()[file.place].folder_name);
                out_ += pieces_.entry_name;
                out_ += name;
                out_ += pieces_.entry_path;
                out_ += prefix;
                out_ += name;
            } else {
                out_ += pieces_.entry_open;
                out_ += name;
                out_ += pieces_.entry_name;
                out_ += prefix;
                out_ += name;
                out_ += pieces_.entry_path;
                escaped(library_.places()[file.place].folder_name);
            }
            out_ += pieces_.entry_close;
            maybe_drain();
        }
    }

    void tree()
    {
        out_ += pieces_.root_open;
        children(CompactLibrary::root);
        if (pieces_.answer) {
            out_ += R"(],"name":"root","path":"","type":"folder"})";
        } else {
            out_ += "]}";
        }
    }

    void children(uint32_t folder)
    {
        bool first = true;
        for (const auto& child : library_.folders()[folder].children) {
            if (stopped_) {
                return;
            }
            if (!first) {
                out_ += pieces_.comma;
            }
            first = false;
            if (child.kind == CompactLibrary::ChildKind::File) {
                file(library_.files()[child.index]);
            } else {
                subfolder(child.index);
            }
        }
    }

    void subfolder(uint32_t folder)
    {
        if (pieces_.answer) {
            out_ += pieces_.folder_open;
            children(folder);
            out_ += pieces_.folder_close;
            escaped(library_.folders()[folder].name);
            out_ += R"(","type":"folder"})";
        } else {
            out_ += pieces_.folder_open;
            escaped(library_.folders()[folder].name);
            out_ += pieces_.folder_close;
            children(folder);
            out_ += "]}";
        }
    }

    void file(const CompactLibrary::File& file)
    {
        const std::string& name = name_of(file);
        out_ += pieces_.file_open;
        out_ += name;
        out_ += pieces_.file_path;
        out_ += prefix_of(file.place);
        out_ += name;
        out_ += pieces_.file_close;
        maybe_drain();
    }

    const CompactLibrary& library_;
    std::string& out_;
    JsonStyle style_;
    const CompactLibrary::Drain& drain_;
    const Pieces& pieces_;
    bool stopped_ = false;
    uint32_t cached_place_ = std::numeric_limits<uint32_t>::max();
    std::string cached_prefix_;
    std::string name_;
};

}  // namespace

void CompactLibrary::write_text(std::string& out, JsonStyle style, const Drain& drain) const
{
    Writer(*this, out, style, drain).write(Part::Whole);
}

void CompactLibrary::prune_and_order(unsigned threads)
{
    // The flat list is measured while the tree is ordered, which never touches it.
    auto flat_length = std::async(std::launch::async, [this] { return measure_answer(Part::Flat); });
    // Each subtree of the root is a folder of its own, so threads never share a node.
    auto& top = folders_[root].children;
    std::vector<char> stays(top.size(), 1);
    for_each_index_on_threads(top.size(), threads, [&](size_t k) {
        if (top[k].kind == ChildKind::Folder) {
            stays[k] = prune_and_order_folder(top[k].index);
        }
    });
    keep_where(top, stays);
    order_children(root);
    const uint64_t fixed =
        answer_pieces.library_open.size() + answer_pieces.tree_middle.size() + answer_pieces.library_close.size();
    answer_length_.set(fixed + flat_length.get() + measure_answer(Part::Tree));
}

uint64_t CompactLibrary::answer_length() const
{
    uint64_t length = answer_length_.get();
    if (length == 0) {
        length = measure_answer(Part::Whole);
        answer_length_.set(length);
    }
    return length;
}

uint64_t CompactLibrary::measure_answer(Part part) const
{
    uint64_t length = 0;
    std::string out;
    Writer(*this, out, JsonStyle::Answer, [&length](std::string& text) {
        length += text.size();
        text.clear();
        return true;
    }).write(part);
    return length;
}

namespace {

Json folder_json(const CompactLibrary& library, uint32_t index)
{
    const auto& folder = library.folders()[index];
    Json node = Json::object();
    node["name"] = std::string(folder.name);
    node["type"] = "folder";
    if (index == CompactLibrary::root) {
        node["path"] = "";
    }
    Json children = Json::array();
    for (const auto& child : folder.children) {
        if (child.kind == CompactLibrary::ChildKind::Folder) {
            children.push_back(folder_json(library, child.index));
            continue;
        }
        const auto& file = library.files()[child.index];
        Json leaf = Json::object();
        leaf["name"] = std::string(file.name);
        leaf["type"] = "file";
        leaf["path"] = std::string(library.places()[file.place].prefix) + std::string(file.name);
        children.push_back(std::move(leaf));
    }
    node["children"] = std::move(children);
    return node;
}

}  // namespace

namespace {

// The members of `value` when it is an object with exactly `keys`, in that order.
const Json::object_t* members_in_order(const Json& value, std::initializer_list<std::string_view> keys)
{
    if (!value.is_object() || value.size() != keys.size()) {
        return nullptr;
    }
    const auto& object = value.get_ref<const Json::object_t&>();
    auto member = object.begin();
    for (std::string_view key : keys) {
        if (member->first != key) {
            return nullptr;
        }
        ++member;
    }
    return &object;
}

const std::string* text_at(const Json::object_t& object, size_t position)
{
    const Json& value = std::next(object.begin(), static_cast<std::ptrdiff_t>(position))->second;
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

uint32_t CompactLibrary::shared_place(std::string_view prefix, std::string_view folder_name)
{
    if (!places_.empty() && places_.back().prefix == prefix && places_.back().folder_name == folder_name) {
        return static_cast<uint32_t>(places_.size() - 1);
    }
    return add_place(prefix, folder_name);
}

bool CompactLibrary::read_tree_file(uint32_t parent, std::string_view name, std::string_view path)
{
    if (!path.ends_with(name)) {
        return false;
    }
    const uint32_t index = next_index(files_.size());
    files_.push_back({texts_.store(name), shared_place(path.substr(0, path.size() - name.size()), {})});
    folders_[parent].children.push_back({ChildKind::File, index});
    return true;
}

bool CompactLibrary::read_flat_entry(std::string_view name, std::string_view path, std::string_view folder_name)
{
    if (!path.ends_with(name)) {
        return false;
    }
    flat_.push_back({texts_.store(name), shared_place(path.substr(0, path.size() - name.size()), folder_name)});
    return true;
}

std::optional<CompactLibrary> CompactLibrary::from_json(const Json& value)
{
    const auto* top = members_in_order(value, {"tree", "flat"});
    const auto* root_node = top ? members_in_order(top->begin()->second, {"name", "type", "path", "children"}) : nullptr;
    if (root_node == nullptr || !(top->begin() + 1)->second.is_array()) {
        return std::nullopt;
    }
    const auto is = [](const std::string* text, std::string_view expected) { return text && *text == expected; };
    if (!is(text_at(*root_node, 0), "root") || !is(text_at(*root_node, 1), "folder") || !is(text_at(*root_node, 2), "")) {
        return std::nullopt;
    }
    CompactLibrary library;
    const std::function<bool(const Json&, uint32_t)> read_children = [&](const Json& children, uint32_t folder) {
        if (!children.is_array()) {
            return false;
        }
        for (const Json& child : children) {
            if (const auto* file = members_in_order(child, {"name", "type", "path"})) {
                if (!is(text_at(*file, 1), "file") || text_at(*file, 0) == nullptr || text_at(*file, 2) == nullptr ||
                    !library.read_tree_file(folder, *text_at(*file, 0), *text_at(*file, 2))) {
                    return false;
                }
            } else if (const auto* sub = members_in_order(child, {"name", "type", "children"})) {
                if (text_at(*sub, 0) == nullptr || !is(text_at(*sub, 1), "folder") ||
                    !read_children((sub->begin() + 2)->second, library.add_folder(folder, *text_at(*sub, 0)))) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    };
    if (!read_children((root_node->begin() + 3)->second, root)) {
        return std::nullopt;
    }
    for (const Json& element : (top->begin() + 1)->second) {
        const auto* entry = members_in_order(element, {"n", "p", "f"});
        if (entry == nullptr || text_at(*entry, 0) == nullptr || text_at(*entry, 1) == nullptr ||
            text_at(*entry, 2) == nullptr ||
            !library.read_flat_entry(*text_at(*entry, 0), *text_at(*entry, 1), *text_at(*entry, 2))) {
            return std::nullopt;
        }
    }
    return library;
}

Json to_json(const CompactLibrary& library)
{
    Json flat = Json::array();
    for (const auto& file : library.flat()) {
        const auto& place = library.places()[file.place];
        Json entry = Json::object();
        entry["n"] = std::string(file.name);
        entry["p"] = std::string(place.prefix) + std::string(file.name);
        entry["f"] = std::string(place.folder_name);
        flat.push_back(std::move(entry));
    }
    Json value = Json::object();
    value["tree"] = folder_json(library, CompactLibrary::root);
    value["flat"] = std::move(flat);
    return value;
}

}  // namespace qm::library
