/*
 * Sends HTTP requests through the fixture's client and checks the status, headers and body of the
 * home page, the icon, the static files and the pages opened from another site. Tests that need
 * their own folders set `where` before their first client() call. The parameterized tests run one
 * body over a table of paths or of Sec-Fetch headers, while the last test calls render_page
 * directly and needs no server.
 */
#include "shell/page_routes.h"

#include "tests/support/case_name.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qm {
namespace {

using qm::testing::read_file;
using qm::testing::ServerTest;

class PageRoutes : public ServerTest {};

TEST_F(PageRoutes, HomeIsTheHebrewPageWithTheTitle)
{
    auto result = client().Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(result->body.find("<title>Quillmere</title>"), std::string::npos);
    EXPECT_NE(result->body.find(R"(lang="he")"), std::string::npos);
    EXPECT_NE(result->body.find(R"(dir="rtl")"), std::string::npos);
    // A placeholder left unfilled would still carry its name, so this shows that the template was
    // rendered and not sent raw.
    EXPECT_EQ(result->body.find("app_title"), std::string::npos);
}

TEST_F(PageRoutes, IconIsTheSameUnderBothPaths)
{
    auto icon = client().Get("/favicon.ico");
    auto file = client().Get("/static/app_icon.ico");
    // A request that fails leaves no response behind its result, so the test must stop here before
    // the lines below dereference it.
    ASSERT_TRUE(icon && file);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/vnd.microsoft.icon");
    EXPECT_EQ(file->get_header_value("Content-Type"), "image/vnd.microsoft.icon");
    EXPECT_EQ(icon->body, read_file(program().locations.static_dir / "app_icon.ico"));
    EXPECT_EQ(icon->body, file->body);
}

// Both folders are names that this test never creates. The page cannot be built without its
// template and gives 500, while a file that is not there gives 404; the ASSERT shows that all
// three requests still get an answer.
TEST_F(PageRoutes, MissingResourcesFailOnlyTheirOwnRoutes)
{
    where.template_dir = temp / "no-templates";
    where.static_dir = temp / "no-static";
    auto page = client().Get("/");
    auto icon = client().Get("/favicon.ico");
    auto other = client().Get("/static/app_icon.ico");
    ASSERT_TRUE(page && icon && other);
    EXPECT_EQ(page->status, 500);
    EXPECT_EQ(icon->status, 404);
    EXPECT_EQ(other->status, 404);
}

TEST_F(PageRoutes, StaticFilesInSubfoldersWithTheirTypes)
{
    where.static_dir = temp.make_folder("static");
    temp.write("static/app_icon.ico", "icon");
    temp.write("static/scripts/תצוגה.js", "let x = 1;");
    temp.write("static/style.css", "body {}");
    temp.write("secret.txt", "outside");
    // The Hebrew file name as percent-encoded UTF-8, two bytes a letter: %D7%AA is the first one.
    // The server has to decode it before it looks for the file.
    auto script = client().Get("/static/scripts/%D7%AA%D7%A6%D7%95%D7%92%D7%94.js");
    auto style = client().Get("/static/style.css");
    ASSERT_TRUE(script && style);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->body, "let x = 1;");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(style->get_header_value("Content-Type"), "text/css; charset=utf-8");
}

struct EscapeCase {
    const char* name;
    std::string path;
};

// GoogleTest prints a case through this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const EscapeCase& c)
{
    return out << c.name;
}

// ServerTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class StaticEscapes : public ServerTest, public ::testing::WithParamInterface<EscapeCase> {};

// secret.txt lies beside the static folder and holds "outside". The link "up" inside the folder
// leads back to its parent, so /static/up/secret.txt names that file without any dots.
TEST_P(StaticEscapes, NoWayOutOfTheStaticFolder)
{
    where.static_dir = temp.make_folder("static");
    temp.write("static/app_icon.ico", "icon");
    temp.write("secret.txt", "outside");
    // Where the system makes no links, the cases through "up" prove less but still hold.
    static_cast<void>(qm::testing::make_link(temp.path(), temp / "static" / "up", qm::testing::LinkTo::Folder));
    // Each case depends on its exact spelling, such as %2e%2e against plain dots, so the client
    // must send the path as written.
    client().set_url_encode(false);
    auto result = client().Get(GetParam().path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << result->body;
    EXPECT_EQ(result->body.find("outside"), std::string::npos);
}

// In "absolute", what follows "/static/" is "/etc/passwd"; std::filesystem drops the left side
// when an absolute path is joined to it. The two folder cases expect 404, not a listing.
INSTANTIATE_TEST_SUITE_P(Paths, StaticEscapes,
                         ::testing::Values(EscapeCase{"dot dot", "/static/../secret.txt"},
                                           EscapeCase{"encoded dot dot", "/static/%2e%2e/secret.txt"},
                                           EscapeCase{"encoded slash", "/static/..%2fsecret.txt"},
                                           EscapeCase{"absolute", "/static//etc/passwd"},
                                           EscapeCase{"link out", "/static/up/secret.txt"},
                                           EscapeCase{"the folder itself", "/static/"},
                                           EscapeCase{"a folder", "/static/up"},
                                           EscapeCase{"missing file", "/static/nothing.js"}),
                         qm::testing::CaseName());

// Who opened a page, as the browser says it; "" sends no Sec-Fetch-Site at all.
struct OpenedCase : qm::testing::Named {
    std::string target;  // as sent, escaped
    std::string site;
    std::string mode;
    std::string destination;
    // Selects which checks run: true expects the page that asks, false the target's own content.
    bool asks_first;
    std::string shown;  // what the answer holds when it is the page itself
};

class OpenedFromElsewhere : public ServerTest, public ::testing::WithParamInterface<OpenedCase> {};

// The reader's page of a file, its path written in Hebrew with a blank and an ampersand.
const std::string reader_target = "/static/read.html?path=%2Ftmp%2F%D7%A1%D7%A4%D7%A8%20%26%20notes.pdf";

TEST_P(OpenedFromElsewhere, AsksBeforeShowingAPage)
{
    const auto& c = GetParam();
    httplib::Headers headers;
    // An empty site leaves the header out instead of sending it empty; mode and destination are
    // sent in either case.
    if (!c.site.empty()) {
        headers.emplace("Sec-Fetch-Site", c.site);
    }
    headers.emplace("Sec-Fetch-Mode", c.mode);
    headers.emplace("Sec-Fetch-Dest", c.destination);
    // The targets are already escaped. The link checked at the end must hold the same text, and as
    // the ampersand is written %26, HTML escaping has nothing to change in it.
    client().set_url_encode(false);
    auto result = client().Get(c.target, headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    if (!c.asks_first) {
        EXPECT_NE(result->body.find(c.shown), std::string::npos) << result->body;
        EXPECT_EQ(result->body.find("continue-here"), std::string::npos);
        return;
    }
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // One address gives either the page or this question, depending on the request's headers, so a
    // stored copy could turn up where the other belongs.
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    // Position 0 means that the policy begins with this directive; a missing header reads as empty
    // text, gives npos and fails.
    EXPECT_EQ(result->get_header_value("Content-Security-Policy").find("default-src 'none'"), 0U);
    EXPECT_EQ(result->body.find("<script"), std::string::npos);
    EXPECT_EQ(result->body.find(c.shown), std::string::npos);
    EXPECT_NE(result->body.find(R"(<html lang="he" dir="rtl">)"), std::string::npos);
    EXPECT_NE(result->body.find(R"(<link rel="icon" href="/favicon.ico">)"), std::string::npos);
    // The one way on is the same address, which the user's click opens from here.
    EXPECT_NE(result->body.find(R"(<a id="continue-here" class="primary" href=")" + c.target + R"(">)"),
              std::string::npos)
        << result->body;
}

// Builds a case for an ordinary top-level navigation. Cases with another mode or destination are
// written out in full in the table. The inner braces fill the Named base.
OpenedCase opened(std::string name, std::string target, std::string site, bool asks_first, std::string shown)
{
    return {{std::move(name)}, std::move(target), std::move(site), "navigate", "document", asks_first,
            std::move(shown)};
}

// Only page navigations from cross-site or same-site ask first, in a frame too; scripts and a
// no-cors fetch get their content directly. "Same-Site" in capitals expects the value to be
// compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Sites, OpenedFromElsewhere,
    ::testing::Values(
        opened("home cross-site", "/", "cross-site", true, "/static/app.js"),
        opened("home same-site", "/", "same-site", true, "/static/app.js"),
        opened("home same-origin", "/", "same-origin", false, "/static/app.js"),
        opened("home typed", "/", "none", false, "/static/app.js"),
        opened("home older browser", "/", "", false, "/static/app.js"),
        opened("reader cross-site", reader_target, "cross-site", true, "read_page.js"),
        opened("reader same-site", reader_target, "Same-Site", true, "read_page.js"),
        opened("reader same-origin", reader_target, "same-origin", false, "read_page.js"),
        opened("reader typed", reader_target, "none", false, "read_page.js"),
        opened("reader older browser", reader_target, "", false, "read_page.js"),
        opened("script cross-site", "/static/read_page.js", "cross-site", false, "PdfViewer"),
        opened("script same-site", "/static/read_page.js", "same-site", false, "PdfViewer"),
        OpenedCase{{"reader fetched by another site"}, reader_target, "cross-site", "no-cors", "empty", false,
                   "read_page.js"},
        OpenedCase{{"reader framed by another site"}, reader_target, "cross-site", "navigate", "iframe", true,
                   "read_page.js"}),
    qm::testing::CaseName());

// The placeholder is filled with or without blanks inside its braces, at each place it occurs. An
// unknown name, or an opening with no closing braces, is copied through unchanged.
TEST(RenderPage, FillsTheTitleWithHtmlEscaping)
{
    EXPECT_EQ(render_page("<title>{{ app_title }}</title><h1>{{app_title}}</h1>", "A&B <\"x\">"),
              "<title>A&amp;B &lt;&quot;x&quot;&gt;</title><h1>A&amp;B &lt;&quot;x&quot;&gt;</h1>");
    EXPECT_EQ(render_page("{{ other }} {{ app_title", "T"), "{{ other }} {{ app_title");
}

}  // namespace
}  // namespace qm
