/*
 * Turns the member tables into layouts, the fixed text and tokens that stand around each object's
 * varying values. make_layout walks an object's members and feeds a GapWriter, which is emptied
 * into the layout at each slot and once more at the end. Both styles are built once and then
 * shared, so the references handed out stay good for the rest of the run.
 */
#include "library/library_shape.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>

namespace qm::library::shape {

namespace {

struct Member {
    std::string_view key;
    Slot slot;
    std::string_view fixed = {};  // the value of a Fixed member
};

// Each object's members in the file form's order.
constexpr Member library_members[] = {{"tree", Slot::Tree}, {"flat", Slot::Flat}};
constexpr Member root_members[] = {
    {"name", Slot::Fixed, "root"}, {"type", Slot::Fixed, "folder"}, {"path", Slot::Fixed, ""}, {"children", Slot::Children}};
constexpr Member folder_members[] = {{"name", Slot::Name}, {"type", Slot::Fixed, "folder"}, {"children", Slot::Children}};
constexpr Member file_members[] = {{"name", Slot::Name}, {"type", Slot::Fixed, "file"}, {"path", Slot::Path}};
constexpr Member entry_members[] = {{"n", Slot::Name}, {"p", Slot::Path}, {"f", Slot::Folder}};

std::span<const Member> members_of(Object object)
{
    switch (object) {
    case Object::Library: return library_members;
    case Object::Root: return root_members;
    case Object::Folder: return folder_members;
    case Object::File: return file_members;
    case Object::Entry: return entry_members;
    }
    throw std::logic_error("no such object");
}

// Builds one gap as text and as tokens side by side, so that the two keep describing the same
// thing. Only the text depends on the style.
class GapWriter {
public:
    explicit GapWriter(JsonStyle style) : style_(style) {}

    void mark(char c)
    {
        gap_.tokens.push_back({Token::Kind::Mark, c});
        if (c == ',') {
            gap_.text += style_ == JsonStyle::Answer ? "," : ", ";
        } else if (c == ':') {
            gap_.text += style_ == JsonStyle::Answer ? ":" : ": ";
        } else {
            gap_.text += c;
        }
    }

    void string(std::string_view text)
    {
        // The token only views the text, which must outlive the layout; the tables' literals do.
        gap_.tokens.push_back({Token::Kind::String, 0, text});
        gap_.text += '"';
        append_json_string_content(gap_.text, text, style_);
        gap_.text += '"';
    }

    void quote(Token::Kind kind)
    {
        gap_.tokens.push_back({kind});
        gap_.text += '"';
    }

    Layout::Gap take() { return std::exchange(gap_, {}); }

private:
    JsonStyle style_;
    Layout::Gap gap_;
};

Layout make_layout(Object object, JsonStyle style)
{
    std::vector<Member> members(members_of(object).begin(), members_of(object).end());
    if (style == JsonStyle::Answer) {
        // A file's members, name, type and path, come out as name, path and type.
        std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    }
    Layout layout;
    GapWriter gap(style);
    gap.mark('{');
    for (size_t k = 0; k < members.size(); ++k) {
        const Member& member = members[k];
        if (k > 0) {
            gap.mark(',');
        }
        gap.string(member.key);
        gap.mark(':');
        // A fixed member makes no slot and joins the gap being built. A folder in the file style
        // thus has two slots and three gaps: {"name": " then ", "type": "folder", "children": [
        // and last ]}.
        if (member.slot == Slot::Fixed) {
            gap.string(member.fixed);
            continue;
        }
        // The root's own layout brings its braces, so a Tree slot needs nothing around it here.
        if (is_text(member.slot)) {
            gap.quote(Token::Kind::Open);
        } else if (member.slot != Slot::Tree) {
            gap.mark('[');
        }
        layout.gaps.push_back(gap.take());
        layout.slots.push_back(member.slot);
        if (is_text(member.slot)) {
            gap.quote(Token::Kind::Close);
        } else if (member.slot != Slot::Tree) {
            gap.mark(']');
        }
    }
    gap.mark('}');
    layout.gaps.push_back(gap.take());
    return layout;
}

struct Layouts {
    explicit Layouts(JsonStyle style)
    {
        // The enum's value is the index, so Entry must stay the last Object for the array's size
        // to fit.
        for (size_t k = 0; k < objects.size(); ++k) {
            objects[k] = make_layout(static_cast<Object>(k), style);
        }
        GapWriter gap(style);
        gap.mark(',');
        separator = gap.take();
    }

    std::array<Layout, static_cast<size_t>(Object::Entry) + 1> objects;
    Layout::Gap separator;
};

const Layouts& layouts(JsonStyle style)
{
    // The first call builds both styles, and the language makes other threads wait while one of
    // them is being built.
    static const Layouts answer(JsonStyle::Answer);
    static const Layouts file(JsonStyle::File);
    return style == JsonStyle::Answer ? answer : file;
}

}  // namespace

const Layout& layout(Object object, JsonStyle style) { return layouts(style).objects[static_cast<size_t>(object)]; }

const Layout::Gap& element_separator(JsonStyle style) { return layouts(style).separator; }

}  // namespace qm::library::shape
