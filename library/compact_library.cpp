#include "library/compact_library.h"

#include "library/library_text_writer.h"
#include "library/tree_order.h"

#include <future>
#include <limits>
#include <stdexcept>

namespace qm::library {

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

uint32_t CompactLibrary::add_child_file(uint32_t parent, std::string_view name, uint32_t place)
{
    answer_length_.set(0);
    const uint32_t index = next_index(files_.size());
    files_.push_back({texts_.store(name), place});
    folders_[parent].children.push_back({ChildKind::File, index});
    return index;
}

void CompactLibrary::add_file(uint32_t parent, std::string_view name, uint32_t place)
{
    // The flat entry shares the tree file's stored name.
    flat_.push_back(files_[add_child_file(parent, name, place)]);
}

void CompactLibrary::add_tree_file(uint32_t parent, std::string_view name, uint32_t place)
{
    add_child_file(parent, name, place);
}

void CompactLibrary::add_flat_entry(std::string_view name, uint32_t place)
{
    answer_length_.set(0);
    flat_.push_back({texts_.store(name), place});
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

void CompactLibrary::prune_and_order(unsigned threads)
{
    // The flat list is measured while the tree is ordered, which never touches it.
    auto flat_length =
        std::async(std::launch::async, [this] { return measured_answer_length(*this, TextPart::FlatElements); });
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
    answer_length_.set(answer_frame_length() + flat_length.get() + measured_answer_length(*this, TextPart::Tree));
}

void CompactLibrary::write_text(std::string& out, JsonStyle style, const Drain& drain) const
{
    write_library_text(*this, out, style, drain);
}

uint64_t CompactLibrary::answer_length() const
{
    uint64_t length = answer_length_.get();
    if (length == 0) {
        length = measured_answer_length(*this, TextPart::Whole);
        answer_length_.set(length);
    }
    return length;
}

}  // namespace qm::library
