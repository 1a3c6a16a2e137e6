/*
 * Turns a compact library into its JSON text by walking its folders, files and flat entries
 * directly. Each layout supplies the fixed text as gaps and the variable parts as slots: gap k
 * goes before slot k, and the last gap closes the object. Text collects in the caller's string,
 * which a drain can take block by block and can also use to end the writing early. The two length
 * functions go through the same writer and the same gaps, so they count what a whole answer would
 * hold.
 */
#include "library/library_text_writer.h"

#include "library/library_shape.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace qm::library {

namespace {

using shape::Layout;
using shape::Object;
using shape::Slot;

// json_text's answer form ends with a line break; the file form ends with the value.
std::string_view text_end(JsonStyle style) { return style == JsonStyle::Answer ? "\n" : ""; }

class Writer {
public:
    Writer(const CompactLibrary& library, std::string& out, JsonStyle style, const CompactLibrary::Drain& drain)
        : library_(library), out_(out), style_(style), drain_(drain),
          library_layout_(shape::layout(Object::Library, style)), root_layout_(shape::layout(Object::Root, style)),
          folder_layout_(shape::layout(Object::Folder, style)), file_layout_(shape::layout(Object::File, style)),
          entry_layout_(shape::layout(Object::Entry, style)), separator_(shape::element_separator(style).text)
    {
    }

    void write(TextPart part)
    {
        // A part is written bare: the library object's own gaps and the style's text end belong to
        // the whole text alone.
        if (part == TextPart::FlatElements) {
            flat();
        } else if (part == TextPart::Tree) {
            tree();
        } else {
            const auto& slots = library_layout_.slots;
            for (size_t k = 0; k < slots.size() && !stopped_; ++k) {
                out_ += library_layout_.gaps[k].text;
                if (slots[k] == Slot::Tree) {
                    tree();
                } else if (slots[k] == Slot::Flat) {
                    flat();
                } else {
                    throw std::logic_error("a library member the writer does not know");
                }
            }
            out_ += library_layout_.gaps.back().text;
            out_ += text_end(style_);
        }
        // The remainder, often shorter than a block, is handed over here, and the drain's answer
        // no longer matters. Once a drain has returned false it is not called again, even though
        // the closing text above is still appended.
        if (drain_ && !stopped_) {
            drain_(out_);
        }
    }

private:
    // 262144 bytes. The size is checked after a file or flat entry, so `out` can pass this by
    // whatever was written since the last check, folder text included.
    static constexpr size_t block = size_t{1} << 18;

    // A false return from the drain sets stopped_, which the loops test before their next item.
    // The drain has to empty `out` itself: while the text stays at a block or more, it is called
    // again after every file.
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
        // For files in places 4, 4, 7, 4 the prefix is escaped three times, since only the latest
        // place is remembered.
        if (place != cached_place_) {
            cached_prefix_.clear();
            append_json_string_content(cached_prefix_, library_.places()[place].prefix, style_);
            cached_place_ = place;
        }
        return cached_prefix_;
    }

    // A file node or a flat entry: its name is escaped once, for its name and its path.
    void file_like(const Layout& layout, const CompactLibrary::File& file)
    {
        name_.clear();
        append_json_string_content(name_, file.name, style_);
        for (size_t k = 0; k < layout.slots.size(); ++k) {
            out_ += layout.gaps[k].text;
            switch (layout.slots[k]) {
            case Slot::Name: out_ += name_; break;
            case Slot::Path:
                out_ += prefix_of(file.place);
                out_ += name_;
                break;
            case Slot::Folder: escaped(library_.places()[file.place].folder_name); break;
            default: throw std::logic_error("a file member the writer does not know");
            }
        }
        out_ += layout.gaps.back().text;
        maybe_drain();
    }

    void flat()
    {
        bool first = true;
        for (const auto& file : library_.flat()) {
            if (stopped_) {
                return;
            }
            if (!first) {
                out_ += separator_;
            }
            first = false;
            file_like(entry_layout_, file);
        }
    }

    // The root and every node below it. The folders whose nodes are being written are on
    // a stack of their own, so that no depth exhausts the thread's; each one's members
    // are written up to its children, then its children, then the members after them.
    void tree()
    {
        // With in_children set, step stays on the Children slot and next counts the children
        // already started. That is enough to resume a folder after a subfolder of any size has
        // been written.
        struct Open {
            uint32_t folder;
            const Layout* layout;
            size_t step;        // of its layout's slots, the next to write
            size_t next = 0;    // of its children, the next to write, while step is theirs
            bool in_children = false;
        };
        std::vector<Open> open{{CompactLibrary::root, &root_layout_, 0}};
        const auto& folders = library_.folders();
        while (!open.empty() && !stopped_) {
            Open& at = open.back();
            if (at.in_children) {
                const auto& children = folders[at.folder].children;
                if (at.next < children.size()) {
                    if (at.next > 0) {
                        out_ += separator_;
                    }
                    // next moves on before the push below, because growing the vector can
                    // invalidate `at`. The `continue` then fetches the new top afresh, so a
                    // subfolder is finished before its next sibling starts.
                    const auto child = children[at.next++];
                    if (child.kind == CompactLibrary::ChildKind::File) {
                        file_like(file_layout_, library_.files()[child.index]);
                    } else {
                        open.push_back({child.index, &folder_layout_, 0});
                    }
                    continue;
                }
                // The children are done, or there were none: step passes their slot and the
                // members after it follow in the same turn.
                at.in_children = false;
                ++at.step;
            }
            const Layout& layout = *at.layout;
            // For slots Name, Children: the first turn writes gap 0, the name and gap 1, then
            // breaks with step at 1. After the last child step becomes 2, the loop has nothing
            // left, and the closing gap is written before the pop.
            for (; at.step < layout.slots.size(); ++at.step) {
                out_ += layout.gaps[at.step].text;
                if (layout.slots[at.step] == Slot::Children) {
                    at.in_children = true;
                    break;
                }
                if (layout.slots[at.step] != Slot::Name) {
                    throw std::logic_error("a folder member the writer does not know");
                }
                escaped(folders[at.folder].name);
            }
            if (!at.in_children) {
                out_ += layout.gaps.back().text;
                open.pop_back();
            }
        }
    }

    const CompactLibrary& library_;
    std::string& out_;
    JsonStyle style_;
    const CompactLibrary::Drain& drain_;
    const Layout& library_layout_;
    const Layout& root_layout_;
    const Layout& folder_layout_;
    const Layout& file_layout_;
    const Layout& entry_layout_;
    const std::string& separator_;
    bool stopped_ = false;
    // No place is cached yet; this value stands for none, so the first file fills the prefix.
    uint32_t cached_place_ = std::numeric_limits<uint32_t>::max();
    std::string cached_prefix_;
    std::string name_;
};

}  // namespace

void write_library_text(const CompactLibrary& library, std::string& out, JsonStyle style,
                        const CompactLibrary::Drain& drain, TextPart part)
{
    Writer(library, out, style, drain).write(part);
}

uint64_t measured_answer_length(const CompactLibrary& library, TextPart part)
{
    // Each call adds the block's size and empties it, so no byte is counted twice and memory stays
    // near one block. The writer's final call adds the rest.
    uint64_t length = 0;
    std::string out;
    write_library_text(library, out, JsonStyle::Answer, [&length](std::string& text) {
        length += text.size();
        text.clear();
        return true;
    }, part);
    return length;
}

uint64_t answer_frame_length()
{
    // Added to the measured lengths of Tree and FlatElements, this gives the whole answer's
    // length, as the library's slots are filled by just those two parts.
    uint64_t length = text_end(JsonStyle::Answer).size();
    for (const auto& gap : shape::layout(Object::Library, JsonStyle::Answer).gaps) {
        length += gap.text.size();
    }
    return length;
}

}  // namespace qm::library
