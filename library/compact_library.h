#pragma once
// The library as the scan builds and publishes it: every text stored once in a few
// large blocks, the tree's nodes and the flat list referring to them. Its JSON shape is
// in library_shape.h, its text forms are written by library_text_writer.h, its file
// form read back by library_reader.h and its packed form made by packed_library.h.

#include "base/json_text.h"
#include "library/text_store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::library {

// A length once measured, 0 before (no answer is empty). A const library stores it
// when it is first asked for, possibly on several threads at once, each storing the
// same value, so it is atomic.
class KnownLength {
public:
    KnownLength() = default;
    KnownLength(KnownLength&& other) noexcept : value_(other.get()) {}
    KnownLength& operator=(KnownLength&& other) noexcept
    {
        set(other.get());
        return *this;
    }
    uint64_t get() const { return value_.load(std::memory_order_relaxed); }
    void set(uint64_t value) const { value_.store(value, std::memory_order_relaxed); }

private:
    mutable std::atomic<uint64_t> value_{0};
};

class CompactLibrary {
public:
    enum class ChildKind : uint32_t { Folder, File };
    struct Child {
        ChildKind kind;
        uint32_t index;  // into folders() or files()
    };
    struct Folder {
        std::string_view name;
        std::vector<Child> children;
    };
    // A listed folder that holds files: its path with a separator at the end, in the
    // form the paths are shown, and its own name, which the flat list gives as "f".
    struct Place {
        std::string_view prefix;
        std::string_view folder_name;
    };
    // A file's path is its place's prefix followed by its name.
    struct File {
        std::string_view name;
        uint32_t place;
    };

    CompactLibrary();  // a root folder with no children
    CompactLibrary(CompactLibrary&&) = default;
    CompactLibrary& operator=(CompactLibrary&&) = default;

    static constexpr uint32_t root = 0;

    // The first folder child of `parent` named exactly `name`, or a new one after the others.
    uint32_t child_folder(uint32_t parent, std::string_view name);
    // A new folder after `parent`'s other children, even beside one of the same name.
    uint32_t add_folder(uint32_t parent, std::string_view name);
    uint32_t add_place(std::string_view prefix, std::string_view folder_name);
    // Appends a file to `parent`'s children and to the flat list, which keeps the order of adding.
    void add_file(uint32_t parent, std::string_view name, uint32_t place);
    // The two halves of add_file, for a library whose tree and flat list were given
    // apart, as a stored one's are.
    void add_tree_file(uint32_t parent, std::string_view name, uint32_t place);
    void add_flat_entry(std::string_view name, uint32_t place);

    // Removes every folder with no file beneath it and puts each folder's children in
    // display order, the root's subtrees on up to `threads` threads at once; then
    // measures the answer text.
    void prune_and_order(unsigned threads);

    const std::vector<Folder>& folders() const { return folders_; }
    const std::vector<File>& files() const { return files_; }  // the tree's
    const std::vector<File>& flat() const { return flat_; }
    const std::vector<Place>& places() const { return places_; }

    // Takes the text written so far, which it may empty; false stops the writing.
    using Drain = std::function<bool(std::string& text)>;

    // Writes the library's text in `style` into `out`; `drain`, when given, is called
    // whenever `out` has grown past a block, and once at the end. The answer form
    // ends with a line break, like json_text's.
    void write_text(std::string& out, JsonStyle style, const Drain& drain = {}) const;

    // The size of the answer form's text, known without writing it once the library
    // has been pruned and ordered, and otherwise measured on the first call.
    uint64_t answer_length() const;

private:
    uint32_t add_child_file(uint32_t parent, std::string_view name, uint32_t place);
    bool prune_and_order_folder(uint32_t folder);
    void order_children(uint32_t folder);

    TextStore texts_;
    std::vector<Folder> folders_;
    std::vector<File> files_;
    std::vector<File> flat_;  // after a scan, the tree's files in the order they were added
    std::vector<Place> places_;
    // Measured by prune_and_order or by the first answer_length(), forgotten by any change after it.
    KnownLength answer_length_;
};

}  // namespace qm::library
