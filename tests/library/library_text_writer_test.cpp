/*
 * Builds small and large libraries, has them written as text and compares the result byte for byte
 * with what it should be. The awkward names are checked against texts spelled out by hand in both
 * styles, the large library against json_text of a value built separately. Every parameter case
 * pairs a style with a way of receiving the text, at once or through a drain, and both ways must
 * yield the same bytes. In the answer style the length the library reports must also equal the
 * size of the text.
 */
#include "library/compact_library.h"
#include "library/library_text_writer.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::library {
namespace {

// Names that need every kind of escape in one form or the other: Hebrew and Greek
// (escaped in answers only), a character beyond U+FFFF (a surrogate pair there),
// quotes, backslashes, control characters, U+007F, and a byte that is not UTF-8
// (U+FFFD in both forms).
CompactLibrary awkward_names()
{
    CompactLibrary library;
    const uint32_t omega = library.child_folder(CompactLibrary::root, "Ωmega \"q\"");
    // A place is a path prefix, which needs its trailing slash, and the folder name that the flat
    // list shows as "f". A file's path is the prefix followed by its name: "/lib/" and "x.pdf"
    // give "/lib/x.pdf".
    const uint32_t in_omega = library.add_place("/lib/Ωmega \"q\"/", "Ωmega \"q\"");
    library.add_file(omega, "ספר \\ back.pdf", in_omega);
    library.add_file(omega, "tab\there.pdf", in_omega);
    const uint32_t top = library.add_place("/lib/", "lib");
    library.add_file(CompactLibrary::root, "\xF0\x9D\x84\x9E clef\x01\n\r\b\f\x7f.pdf", top);
    // The same folder reached from a second root: one tree folder, two places.
    const uint32_t other = library.add_place("/other/Ωmega \"q\"/", "Ωmega \"q\"");
    // Added after the file at the root, so the two lists differ in order: the flat list keeps the
    // order of adding, while the tree shows this file among its folder's children, before the
    // root's own file.
    library.add_file(omega, "Ἀρχή.pdf", other);
    library.add_file(omega, "after\xFF.pdf", in_omega);
    const uint32_t control = library.child_folder(CompactLibrary::root, "ctl\x1f/\\");
    library.add_file(control, "x.pdf", library.add_place("/lib/ctl\x1f/\\/", "ctl\x1f/\\"));
    // A folder without files shows in the tree with an empty children array and leaves no trace in
    // the flat list.
    library.child_folder(control, "empty");
    return library;
}

// The answer form has its keys in alphabetical order, no spaces between tokens, everything beyond
// ASCII escaped, and a final newline. That newline stands outside the raw strings, where \n would
// be a backslash and an n.
const std::string awkward_answer =
    R"({"flat":[{"f":"\u03a9mega \"q\"","n":"\u05e1\u05e4\u05e8 \\ back.pdf","p":"/lib/\u03a9mega \"q\"/\u05e1\u05e4\u05e8 \\ back.pdf"},)"
    R"({"f":"\u03a9mega \"q\"","n":"tab\there.pdf","p":"/lib/\u03a9mega \"q\"/tab\there.pdf"},)"
    R"({"f":"lib","n":"\ud834\udd1e clef\u0001\n\r\b\f\u007f.pdf","p":"/lib/\ud834\udd1e clef\u0001\n\r\b\f\u007f.pdf"},)"
    R"({"f":"\u03a9mega \"q\"","n":"\u1f08\u03c1\u03c7\u03ae.pdf","p":"/other/\u03a9mega \"q\"/\u1f08\u03c1\u03c7\u03ae.pdf"},)"
    R"({"f":"\u03a9mega \"q\"","n":"after\ufffd.pdf","p":"/lib/\u03a9mega \"q\"/after\ufffd.pdf"},)"
    R"({"f":"ctl\u001f/\\","n":"x.pdf","p":"/lib/ctl\u001f/\\/x.pdf"}],)"
    R"("tree":{"children":[)"
    R"({"children":[{"name":"\u05e1\u05e4\u05e8 \\ back.pdf","path":"/lib/\u03a9mega \"q\"/\u05e1\u05e4\u05e8 \\ back.pdf","type":"file"},)"
    R"({"name":"tab\there.pdf","path":"/lib/\u03a9mega \"q\"/tab\there.pdf","type":"file"},)"
    R"({"name":"\u1f08\u03c1\u03c7\u03ae.pdf","path":"/other/\u03a9mega \"q\"/\u1f08\u03c1\u03c7\u03ae.pdf","type":"file"},)"
    R"({"name":"after\ufffd.pdf","path":"/lib/\u03a9mega \"q\"/after\ufffd.pdf","type":"file"}],"name":"\u03a9mega \"q\"","type":"folder"},)"
    R"({"name":"\ud834\udd1e clef\u0001\n\r\b\f\u007f.pdf","path":"/lib/\ud834\udd1e clef\u0001\n\r\b\f\u007f.pdf","type":"file"},)"
    R"({"children":[{"name":"x.pdf","path":"/lib/ctl\u001f/\\/x.pdf","type":"file"},)"
    R"({"children":[],"name":"empty","type":"folder"}],"name":"ctl\u001f/\\","type":"folder"}],)"
    R"("name":"root","path":"","type":"folder"}})" "\n";

// The file form puts the tree first, has a space after each comma and colon, and ends without a
// newline. U+007F stays a raw byte here, so the raw strings are interrupted for an ordinary
// "\x7f".
const std::string awkward_file =
    R"({"tree": {"name": "root", "type": "folder", "path": "", "children": [)"
    R"({"name": "Ωmega \"q\"", "type": "folder", "children": [{"name": "ספר \\ back.pdf", "type": "file", "path": "/lib/Ωmega \"q\"/ספר \\ back.pdf"}, )"
    R"({"name": "tab\there.pdf", "type": "file", "path": "/lib/Ωmega \"q\"/tab\there.pdf"}, )"
    R"({"name": "Ἀρχή.pdf", "type": "file", "path": "/other/Ωmega \"q\"/Ἀρχή.pdf"}, )"
    R"({"name": "after�.pdf", "type": "file", "path": "/lib/Ωmega \"q\"/after�.pdf"}]}, )"
    R"({"name": "𝄞 clef\u0001\n\r\b\f)" "\x7f" R"(.pdf", "type": "file", "path": "/lib/𝄞 clef\u0001\n\r\b\f)" "\x7f" R"(.pdf"}, )"
    R"({"name": "ctl\u001f/\\", "type": "folder", "children": [{"name": "x.pdf", "type": "file", "path": "/lib/ctl\u001f/\\/x.pdf"}, )"
    R"({"name": "empty", "type": "folder", "children": []}]}]}, )"
    R"("flat": [{"n": "ספר \\ back.pdf", "p": "/lib/Ωmega \"q\"/ספר \\ back.pdf", "f": "Ωmega \"q\""}, )"
    R"({"n": "tab\there.pdf", "p": "/lib/Ωmega \"q\"/tab\there.pdf", "f": "Ωmega \"q\""}, )"
    R"({"n": "𝄞 clef\u0001\n\r\b\f)" "\x7f" R"(.pdf", "p": "/lib/𝄞 clef\u0001\n\r\b\f)" "\x7f" R"(.pdf", "f": "lib"}, )"
    R"({"n": "Ἀρχή.pdf", "p": "/other/Ωmega \"q\"/Ἀρχή.pdf", "f": "Ωmega \"q\""}, )"
    R"({"n": "after�.pdf", "p": "/lib/Ωmega \"q\"/after�.pdf", "f": "Ωmega \"q\""}, )"
    R"({"n": "x.pdf", "p": "/lib/ctl\u001f/\\/x.pdf", "f": "ctl\u001f/\\"}]})";

// 40 folders of 60 files make 2400 files, each written once in the tree and once in the flat list.
// Smaller numbers could leave too few pieces for the tests that count them.
constexpr int many_folders = 40;
constexpr int files_per_folder = 60;

std::string many_folder(int f) { return "תיקייה " + std::to_string(f); }
// The quotes need escaping in both forms, the other letters only in the answer. The same 60 names
// recur in every folder, so only the place tells their paths apart.
std::string many_name(int i) { return "ספר \"" + std::to_string(i) + "\" Ωmega.pdf"; }

// Large enough that the writer hands its text over in many pieces.
CompactLibrary many_files()
{
    CompactLibrary library;
    for (int f = 0; f < many_folders; ++f) {
        const uint32_t node = library.child_folder(CompactLibrary::root, many_folder(f));
        const uint32_t place = library.add_place("/books/" + many_folder(f) + "/", many_folder(f));
        for (int i = 0; i < files_per_folder; ++i) {
            library.add_file(node, many_name(i), place);
        }
    }
    return library;
}

// The value that many_files() is, built by hand.
Json many_files_value()
{
    // The loops run in the order in which many_files() adds its files, because the flat list is
    // compared in order too.
    Json folders = Json::array();
    Json flat = Json::array();
    for (int f = 0; f < many_folders; ++f) {
        Json files = Json::array();
        for (int i = 0; i < files_per_folder; ++i) {
            const std::string path = "/books/" + many_folder(f) + "/" + many_name(i);
            files.push_back({{"name", many_name(i)}, {"type", "file"}, {"path", path}});
            flat.push_back({{"n", many_name(i)}, {"p", path}, {"f", many_folder(f)}});
        }
        folders.push_back({{"name", many_folder(f)}, {"type", "folder"}, {"children", std::move(files)}});
    }
    // Only the root has a path, an empty one; the other folders have no such key.
    return {{"tree", {{"name", "root"}, {"type", "folder"}, {"path", ""}, {"children", std::move(folders)}}},
            {"flat", std::move(flat)}};
}

// Whole calls write_text without a drain, Drained passes one that takes the text away as it comes.
enum class Pieces { Whole, Drained };

struct WriterCase : testing::Named {
    JsonStyle style;
    Pieces pieces;
};

class LibraryTextWriter : public ::testing::TestWithParam<WriterCase> {
protected:
    // The library's text as the writer gives it, with the number of pieces it came in.
    static std::string written(const CompactLibrary& library, const WriterCase& c, int& pieces)
    {
        std::string text;
        std::string out;
        pieces = 0;
        if (c.pieces == Pieces::Whole) {
            library.write_text(out, c.style);
            return out;
        }
        // The piece must be cleared once copied, or its text would come again with the next one.
        // Returning true lets the writing go on.
        library.write_text(out, c.style, [&](std::string& piece) {
            text += piece;
            piece.clear();
            ++pieces;
            return true;
        });
        // What is left in out after the last drain is the end of the text.
        return text + out;
    }

    // Picks the text for the running case's style, so it can be called only from within a
    // parameterized test.
    static std::string expected(const std::string& answer, const std::string& file)
    {
        return GetParam().style == JsonStyle::Answer ? answer : file;
    }
};

TEST_P(LibraryTextWriter, WritesTheFixtureTexts)
{
    const WriterCase& c = GetParam();
    const struct {
        const char* label;
        CompactLibrary library;
        std::string text;
    } cases[] = {
        {"empty", CompactLibrary(),
         expected("{\"flat\":[],\"tree\":{\"children\":[],\"name\":\"root\",\"path\":\"\",\"type\":\"folder\"}}\n",
                  R"({"tree": {"name": "root", "type": "folder", "path": "", "children": []}, "flat": []})")},
        {"awkward", awkward_names(), expected(awkward_answer, awkward_file)},
        {"many", many_files(), json_text(many_files_value(), c.style)},
    };
    // Each call of written() sets this anew, so after the loop it holds the count of the last
    // case. The large library must therefore stay last in the table.
    int pieces = 0;
    for (const auto& [label, library, text] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(written(library, c, pieces), text);
        if (c.style == JsonStyle::Answer) {
            // The length counts the final newline as well.
            EXPECT_EQ(library.answer_length(), text.size());
        }
    }
    if (c.pieces == Pieces::Drained) {
        EXPECT_GT(pieces, 2) << "the large library came in one piece";
    }
}

// Once ordered, the text is still exactly json_text's of the value it spells, and the
// answer's length, measured while ordering, partly on another thread, is its size.
TEST_P(LibraryTextWriter, AfterPruningAndOrderingToo)
{
    const WriterCase& c = GetParam();
    // Each round makes a fresh library, since ordering changes it.
    for (const auto& make : {awkward_names, many_files}) {
        CompactLibrary library = make();
        library.prune_and_order(4);
        std::string file_text;
        library.write_text(file_text, JsonStyle::File);
        // The value comes from the library's own file text, so this checks that both styles spell
        // one value in json_text's form, not which order or pruning is right.
        const auto value = parse_json_document(file_text);
        ASSERT_TRUE(value.has_value());
        int pieces = 0;
        const std::string text = written(library, c, pieces);
        EXPECT_EQ(text, json_text(*value, c.style));
        if (c.style == JsonStyle::Answer) {
            EXPECT_EQ(library.answer_length(), text.size());
        }
    }
}

// The names become parts of test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Library, LibraryTextWriter,
                         ::testing::Values(WriterCase{{"answer"}, JsonStyle::Answer, Pieces::Whole},
                                           WriterCase{{"answer_in_pieces"}, JsonStyle::Answer, Pieces::Drained},
                                           WriterCase{{"file"}, JsonStyle::File, Pieces::Whole},
                                           WriterCase{{"file_in_pieces"}, JsonStyle::File, Pieces::Drained}),
                         testing::case_name);

TEST(LibraryTextWriter, DrainThatRefusesStopsTheWriting)
{
    // The large library gives more than two pieces when the drain accepts them, so a count of one
    // shows that the refusal ended the writing.
    const CompactLibrary library = many_files();
    int pieces = 0;
    std::string out;
    library.write_text(out, JsonStyle::Answer, [&](std::string& piece) {
        ++pieces;
        piece.clear();
        return false;
    });
    EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace qm::library
