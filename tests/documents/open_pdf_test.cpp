/*
 * Drives "/open_pdf" over HTTP and checks status, headers and bytes for whole files, refusals,
 * byte ranges, revalidation and HEAD. The tests write what they need under the books folder, then
 * ask through get_file, which percent-encodes the path, or through get where the raw form of the
 * query is itself the subject. The range tests spell out offsets and totals that hold only while
 * the fixture's content is 300000 bytes long. Each answer is asserted before it is used, because
 * an httplib result holds no response when the request itself failed.
 */
#include "base/paths.h"
#include "platform/platform.h"
#include "tests/documents/open_pdf_fixture.h"
#include "tests/documents/unreadable_file.h"
#include "tests/support/case_name.h"
#include "tests/support/long_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::documents {
namespace {

struct ServedCase {
    std::string name;
    std::string relative;  // created under the books folder with the fixture's content
    std::string content_type;
};

std::ostream& operator<<(std::ostream& out, const ServedCase& c)
{
    return out << c.name << ": " << c.relative;
}

class OpenPdfServes : public OpenPdf, public ::testing::WithParamInterface<ServedCase> {};

TEST_P(OpenPdfServes, TheWholeFileInline)
{
    const auto& c = GetParam();
    const auto file = temp.write("books/" + c.relative, content);
    auto result = get_file(file);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    // rfind with position 0 can match only at the very start, so this is a prefix test; the file
    // name after "inline;" is left open here.
    EXPECT_EQ(result->get_header_value("Content-Disposition").rfind("inline;", 0), 0u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two bodies
    // of 300000 bytes.
    EXPECT_TRUE(result->body == content) << "the bytes differ";
}

// The names hold characters that mean something in a query: unless "&" travels as %26 and "+" as
// %2B, the server would look for another file. "B.PDF" shows that the type does not depend on the
// extension's case, and "README" gives the type used when there is no extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPdfServes,
    ::testing::Values(ServedCase{"pdf", "a.pdf", "application/pdf"},
                      ServedCase{"extension in capitals", "B.PDF", "application/pdf"},
                      ServedCase{"hebrew folder and name", "ספרים/תנך מבואר.pdf", "application/pdf"},
                      ServedCase{"plus and blanks in the name", "c++ primer (5th ed).pdf", "application/pdf"},
                      ServedCase{"percent and ampersand in the name", "50% off & more.pdf", "application/pdf"},
                      ServedCase{"other extension", "notes.txt", "text/plain; charset=utf-8"},
                      ServedCase{"no extension", "README", "application/octet-stream"}),
    testing::CaseName());

// An empty file exists, so it must answer 200 with an explicit length of 0 and not be taken for a
// missing one.
TEST_F(OpenPdf, EmptyFileIsAnEmptyAnswer)
{
    const auto file = temp.write("books/empty.pdf", "");
    auto result = get_file(file);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");
    EXPECT_EQ(result->get_header_value("Content-Length"), "0");
}

// Both files exist with different contents, so the body tells which one was opened: "c++.pdf" in
// the query must reach "c  .pdf". The target is built by hand because get_file would send each
// plus as %2B.
TEST_F(OpenPdf, PlusSentUnencodedReadsAsABlank)
{
    temp.write("books/c++.pdf", "plus");
    temp.write("books/c  .pdf", "blanks");
    auto result = get("/open_pdf?path=" + utf8_of(books) + "/c++.pdf");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "blanks");
}

struct MissingCase {
    std::string name;
    std::string target;  // "{books}" stands for the books folder
    std::string body;
};

std::ostream& operator<<(std::ostream& out, const MissingCase& c)
{
    return out << c.name << ": " << c.target;
}

class OpenPdfRefuses : public OpenPdf, public ::testing::WithParamInterface<MissingCase> {};

// Every case finds the same folder: a name that existed and was removed, a folder that looks like
// a PDF by its name, and a real file to ask below.
TEST_P(OpenPdfRefuses, With404)
{
    const auto& c = GetParam();
    temp.write("books/deleted.pdf", "gone soon");
    std::filesystem::remove(books / "deleted.pdf");
    temp.make_folder("books/folder.pdf");
    temp.write("books/a.pdf", "a");
    std::string target = c.target;
    // The 7 is the length of "{books}". Its replacement is the encoded path alone, cut from behind
    // the route and "path=" that open_pdf_target puts first: with books at /tmp/t/books,
    // "{books}%2Fa.pdf" becomes "%2Ftmp%2Ft%2Fbooks%2Fa.pdf".
    if (auto at = target.find("{books}"); at != std::string::npos) {
        target.replace(at, 7, open_pdf_target(utf8_of(books)).substr(std::string("/open_pdf?path=").size()));
    }
    auto result = get(target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body, c.body);
}

// The two bodies tell the refusals apart: "File not found" where the path is absent or names
// nothing, "Not Found" where it names an existing folder. A path below a file is a different file
// system error from a plain missing name, yet has to end in the same answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPdfRefuses,
    ::testing::Values(MissingCase{"no path", "/open_pdf", "File not found"},
                      MissingCase{"empty path", "/open_pdf?path=", "File not found"},
                      MissingCase{"other parameter only", "/open_pdf?file=%2Ftmp", "File not found"},
                      MissingCase{"deleted after the scan", "/open_pdf?path={books}%2Fdeleted.pdf", "File not found"},
                      MissingCase{"below a file", "/open_pdf?path={books}%2Fa.pdf%2Fx.pdf", "File not found"},
                      MissingCase{"a folder", "/open_pdf?path={books}%2Ffolder.pdf", "Not Found"},
                      MissingCase{"the root of all", "/open_pdf?path=%2F", "Not Found"}),
    testing::CaseName());

// Only Linux's longest path fits the request line; on Windows the front refuses a
// longer one before the route (414).
class OpenPdfOnLinux : public OpenPdf {};

TEST_F(OpenPdfOnLinux, APathPastTheLongestIsRefusedAndTheLongestLookedFor)
{
    auto result = get("/open_pdf?path=" + testing::path_past_the_longest());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    // A 404 is what a missing file gets, so this path got past the length check and was looked up.
    result = get("/open_pdf?path=" + testing::longest_path());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
}

TEST_F(OpenPdf, FileThatCannotBeReadFailsWith500AndTheServerGoesOn)
{
    const testing::UnreadableFile unreadable(temp.write("books/locked.pdf", "secret"));
    // File permissions do not stop the superuser, so under such an account there may be no
    // unreadable file to test with.
    if (!unreadable.path()) {
        GTEST_SKIP() << "no unreadable file for the superuser here";
    }
    auto result = get_file(*unreadable.path());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    // A second request for an ordinary file shows that the failed read did not take the server
    // down with it.
    auto after = get_file(temp.write("books/a.pdf", "a"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Here first and length cut the expected bytes out of the content, while content_range states the
// same part with an inclusive end, first + length - 1: for "middle", 123456 + 100000 - 1 = 223455.
// The three have to be changed together.
struct PartCase {
    std::string name;
    std::string range;
    std::string content_range;
    size_t first;
    size_t length;
};

std::ostream& operator<<(std::ostream& out, const PartCase& c)
{
    return out << c.name << ": " << c.range;
}

class OpenPdfPart : public OpenPdf, public ::testing::WithParamInterface<PartCase> {};

TEST_P(OpenPdfPart, AnswersThePart)
{
    const auto& c = GetParam();
    auto result = get_file(temp.write("books/a.pdf", content), {{"Range", c.range}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 206);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(c.length));
    EXPECT_TRUE(result->body == content.substr(c.first, c.length)) << "the bytes differ";
}

// A suffix counts from the end: 300000 - 7 = 299993. An end past the file is clipped to the last
// byte, 299999, which leaves one byte. 0-9 and 5-19 share bytes, so they merge into 0-19 and come
// back as a plain single part, not as multipart.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPdfPart,
    ::testing::Values(PartCase{"start", "bytes=0-1023", "bytes 0-1023/300000", 0, 1024},
                      PartCase{"middle", "bytes=123456-223455", "bytes 123456-223455/300000", 123456, 100000},
                      PartCase{"open end", "bytes=299990-", "bytes 299990-299999/300000", 299990, 10},
                      PartCase{"suffix", "bytes=-7", "bytes 299993-299999/300000", 299993, 7},
                      PartCase{"end past the file", "bytes=299999-400000", "bytes 299999-299999/300000", 299999, 1},
                      PartCase{"overlapping ranges become one", "bytes=0-9,5-19", "bytes 0-19/300000", 0, 20}),
    testing::CaseName());

TEST_F(OpenPdf, SeveralRangesComeAsMultipartByteranges)
{
    auto result = get_file(temp.write("books/a.pdf", content), {{"Range", "bytes=200000-200009, 0-4"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 206);
    const std::string type = result->get_header_value("Content-Type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    // The server chooses the boundary, so it is read from the header and the expected body is
    // built around it.
    const std::string boundary = type.substr(prefix.size());
    // The ranges were asked for with the later one first, but the parts are expected in file
    // order, 0-4 before 200000-200009.
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Type: application/pdf\r\nContent-Range: bytes 0-4/300000\r\n\r\n" +
                                 content.substr(0, 5) + "\r\n--" + boundary +
                                 "\r\nContent-Type: application/pdf\r\nContent-Range: bytes 200000-200009/300000\r\n\r\n" +
                                 content.substr(200000, 10) + "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(result->body == expected) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(expected.size()));
    // A boundary that also occurred in the file could make a reader end a part too early.
    EXPECT_EQ(content.find(boundary), std::string::npos);
}

TEST_F(OpenPdf, RangePastTheEndIs416WithTheSize)
{
    auto result = get_file(temp.write("books/a.pdf", content), {{"Range", "bytes=300000-"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 416);
    EXPECT_EQ(result->get_header_value("Content-Range"), "bytes */300000");
}

// If-Range asks for the part only if the file is still the one the tag names. With another tag the
// whole file must come, or the client would join bytes of two versions.
TEST_F(OpenPdf, RangeOfAnotherVersionGetsTheWholeFile)
{
    const auto file = temp.write("books/a.pdf", content);
    auto first = get_file(file);
    ASSERT_TRUE(first);
    const std::string tag = first->get_header_value("ETag");
    auto same = get_file(file, {{"Range", "bytes=0-9"}, {"If-Range", tag}});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 206);
    auto other = get_file(file, {{"Range", "bytes=0-9"}, {"If-Range", "\"an-older-one\""}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->body.size(), content.size());
}

TEST_F(OpenPdf, ReopenedFileIsRevalidatedUntilItChanges)
{
    const auto file = temp.write("books/a.pdf", content);
    auto first = get_file(file);
    ASSERT_TRUE(first);
    const std::string tag = first->get_header_value("ETag");
    const std::string modified = first->get_header_value("Last-Modified");
    // "no-cache" lets the browser keep its copy but makes it ask again before each use, which is
    // what the 304 answers below serve.
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(modified.empty());

    auto by_tag = get_file(file, {{"If-None-Match", tag}});
    ASSERT_TRUE(by_tag);
    EXPECT_EQ(by_tag->status, 304);
    EXPECT_EQ(by_tag->body, "");
    EXPECT_EQ(by_tag->get_header_value("ETag"), tag);
    auto by_date = get_file(file, {{"If-Modified-Since", modified}});
    ASSERT_TRUE(by_date);
    EXPECT_EQ(by_date->status, 304);

    // A later modification time with the same size: the tag must change.
    const auto later = std::filesystem::last_write_time(file) + std::chrono::seconds(10);
    // HTTP dates count whole seconds, so the ten-second step is sure to show in Last-Modified as
    // well as in the tag, without the test having to wait.
    std::filesystem::last_write_time(file, later);
    auto changed = get_file(file, {{"If-None-Match", tag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), tag);
    // The date is sent without a tag, since a server that gets both conditions goes by
    // If-None-Match and would leave the date untested.
    auto changed_by_date = get_file(file, {{"If-Modified-Since", modified}});
    ASSERT_TRUE(changed_by_date);
    EXPECT_EQ(changed_by_date->status, 200);
}

// HEAD must announce the length a GET would send, 300000, although no body follows.
TEST_F(OpenPdf, HeadAnswersTheHeadersAlone)
{
    const auto file = temp.write("books/a.pdf", content);
    auto result = client().Head(open_pdf_target(utf8_of(file)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(result->body, "");
}

}  // namespace
}  // namespace qm::documents
