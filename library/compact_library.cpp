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

bool CompactLibrary::prune_and_order_folder(uint32_t top)
{
    // A folder is done once all its subfolders are, and then stays when it has children
    // left; the folders on the way down are on a stack of their own, so that no depth
    // exhausts the thread's.
    struct Open {
        uint32_t folder;
        size_t next;  // of its children, the next to look at
    };
    std::vector<Open> open{{top, 0}};
    while (!open.empty()) {
        Open& at = open.back();
        const auto& children = folders_[at.folder].children;
        while (at.next < children.size() && children[at.next].kind != ChildKind::Folder) {
            ++at.next;
        }
        if (at.next < children.size()) {
            const uint32_t subfolder = children[at.next++].index;
            open.push_back({subfolder, 0});
            continue;
        }
        const uint32_t folder = at.folder;
        open.pop_back();
        std::erase_if(folders_[folder].children, [this](const Child& child) {
            return child.kind == ChildKind::Folder && folders_[child.index].children.empty();
        });
        order_children(folder);
    }
    return !folders_[top].children.empty();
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

    // The children of `top` and, within each subfolder's node, the subfolder's, on a
    // stack of folders of its own, so that no depth exhausts the thread's.
    void children(uint32_t top)
    {
        struct Open {
            uint32_t folder;
            size_t next;  // of its children, the next to write
        };
        std::vector<Open> open{{top, 0}};
        const auto& folders = library_.folders();
        while (!open.empty() && !stopped_) {
            Open& at = open.back();
            const auto& children = folders[at.folder].children;
            if (at.next == children.size()) {
                const uint32_t folder = at.folder;
                open.pop_back();
                if (!open.empty()) {
                    close_subfolder(folder);
                }
                continue;
            }
            if (at.next > 0) {
                out_ += pieces_.comma;
            }
            const auto child = children[at.next++];
            if (child.kind == CompactLibrary::ChildKind::File) {
                file(library_.files()[child.index]);
            } else {
                open_subfolder(child.index);
                open.push_back({child.index, 0});
            }
        }
    }

    // What comes before a subfolder's children.
    void open_subfolder(uint32_t folder)
    {
        out_ += pieces_.folder_open;
        if (!pieces_.answer) {
            escaped(library_.folders()[folder].name);
            out_ += pieces_.folder_close;
        }
    }

    // What comes after them.
    void close_subfolder(uint32_t folder)
    {
        if (pieces_.answer) {
            out_ += pieces_.folder_close;
            escaped(library_.folders()[folder].name);
            out_ += R"(","type":"folder"})";
        } else {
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

Json file_json(const CompactLibrary& library, const CompactLibrary::File& file)
{
    Json leaf = Json::object();
    leaf["name"] = std::string(file.name);
    leaf["type"] = "file";
    leaf["path"] = std::string(library.places()[file.place].prefix) + std::string(file.name);
    return leaf;
}

// The root's node with everything below it. Each folder's node is made when the walk
// down reaches it and moved into its parent's children when it is complete, on a stack
// of its own, so that no depth exhausts the thread's.
Json tree_json(const CompactLibrary& library)
{
    struct Open {
        uint32_t folder;
        size_t next;
        Json node;
        Json children;
    };
    const auto open_node = [&](uint32_t index) {
        Json node = Json::object();
        node["name"] = std::string(library.folders()[index].name);
        node["type"] = "folder";
        if (index == CompactLibrary::root) {
            node["path"] = "";
        }
        return Open{index, 0, std::move(node), Json::array()};
    };
    std::vector<Open> open;
    open.push_back(open_node(CompactLibrary::root));
    for (;;) {
        Open& at = open.back();
        const auto& children = library.folders()[at.folder].children;
        if (at.next < children.size()) {
            const auto child = children[at.next++];
            if (child.kind == CompactLibrary::ChildKind::File) {
                at.children.push_back(file_json(library, library.files()[child.index]));
            } else {
                open.push_back(open_node(child.index));
            }
            continue;
        }
        Json done = std::move(at.node);
        done["children"] = std::move(at.children);
        open.pop_back();
        if (open.empty()) {
            return done;
        }
        open.back().children.push_back(std::move(done));
    }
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
    // The folders whose children are being read, innermost last, on a stack of their
    // own, so that no depth exhausts the thread's.
    struct Open {
        const Json* children;
        size_t next;
        uint32_t folder;
    };
    std::vector<Open> open{{&(root_node->begin() + 3)->second, 0, root}};
    while (!open.empty()) {
        Open& at = open.back();
        if (!at.children->is_array()) {
            return std::nullopt;
        }
        if (at.next == at.children->size()) {
            open.pop_back();
            continue;
        }
        const Json& child = (*at.children)[at.next++];
        if (const auto* file = members_in_order(child, {"name", "type", "path"})) {
            if (!is(text_at(*file, 1), "file") || text_at(*file, 0) == nullptr || text_at(*file, 2) == nullptr ||
                !library.read_tree_file(at.folder, *text_at(*file, 0), *text_at(*file, 2))) {
                return std::nullopt;
            }
        } else if (const auto* sub = members_in_order(child, {"name", "type", "children"})) {
            if (text_at(*sub, 0) == nullptr || !is(text_at(*sub, 1), "folder")) {
                return std::nullopt;
            }
            const uint32_t folder = library.add_folder(at.folder, *text_at(*sub, 0));
            open.push_back({&(sub->begin() + 2)->second, 0, folder});
        } else {
            return std::nullopt;
        }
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
    value["tree"] = tree_json(library);
    value["flat"] = std::move(flat);
    return value;
}

}  // namespace qm::library
