#include "library/index_loader.h"

#include <cstddef>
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
        library_.finish_reading();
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

std::optional<CompactLibrary> CompactLibrary::from_file_text(std::string_view text)
{
    // The parser would skip a byte-order mark, which the program never writes.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    FileTextReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
        return std::nullopt;
    }
    return reader.take();
}

std::optional<LibraryValue> load_library(std::string_view text)
{
    if (auto library = CompactLibrary::from_file_text(text)) {
        return LibraryValue(std::move(*library));
    }
    // Any other text is read as a value, which is still a library in the scan's shape
    // when the text only gave one of its members twice.
    auto value = parse_json_document(text);
    if (!value) {
        return std::nullopt;
    }
    return library_from_value(std::move(*value));
}

LibraryValue library_from_value(Json value)
{
    if (auto library = CompactLibrary::from_json(value)) {
        return LibraryValue(std::move(*library));
    }
    return LibraryValue(std::move(value));
}

}  // namespace qm::library
