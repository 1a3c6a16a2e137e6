// Each file's details and what the page saves of it, through a real loopback server:
// the details pass after each scan, the refusals of the save route, covers served with
// their validators, changed and removed files, many writers, and restarts.

#include "base/base64.h"
#include "base/database.h"
#include "library/cover_routes.h"
#include "tests/library/details_fixture.h"
#include "tests/library/outside_roots_cases.h"
#include "tests/support/case_name.h"
#include "tests/support/long_paths.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace qm::library {
namespace {

using namespace std::chrono;
using testing::a_moment;
using testing::a_moment_ms;
using testing::set_modified;
using testing::settable_fraction;

// Bytes a JPEG and a WebP begin with, and some after them.
std::string jpeg(char fill = 'j', size_t size = 64)
{
    // The four leading bytes are counted in `size`, so the result is exactly `size` bytes long and
    // a cover can be made to sit right on a limit. `size` must be at least 4: the subtraction is
    // unsigned and would wrap below that.
    return "\xFF\xD8\xFF\xE0" + std::string(size - 4, fill);
}

std::string webp()
{
    // The length 16 is given because the literal holds zero bytes: built from the pointer alone,
    // the string would end after the fifth byte. With the filler the whole is 48 bytes.
    return std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + std::string(32, 'w');
}

// Most tests here go in one order: make_files, set_roots, scan, then learned and save. The last
// two need the scan, since a save must repeat the size and time that the details list for the
// file.
class Covers : public testing::LibraryServerTest {
protected:
    Json details() { return get_json("/file_details"); }

    // The details of `relative`, as "/file_details" gives them: size, modified and its
    // entry in "known" (null when none).
    struct Of {
        int64_t size;
        int64_t modified;
        // An entry is an array: position in the flat list, pages, title, author, and the outcome.
        // The outcome is true with a cover, a word such as "damaged" or "not_drawn" without one,
        // or false when no reason was kept.
        Json known;
    };
    // Joins two answers by position: the i-th file of the flat list owns the i-th size and time,
    // and the entry in "known" whose first member is i. The two are separate requests, so no scan
    // may run between them. An unknown file fails the test and gives zeros and a null entry.
    Of details_of(const std::string& relative)
    {
        const Json all = details();
        const Json flat = get_json("/get_result")["flat"];
        for (size_t i = 0; i < flat.size(); ++i) {
            if (flat[i]["p"] == path_of(relative)) {
                Json known;
                for (const Json& entry : all["known"]) {
                    if (entry[0] == i) {
                        known = entry;
                    }
                }
                return {all["size"][i].get<int64_t>(), all["modified"][i].get<int64_t>(), known};
            }
        }
        ADD_FAILURE() << relative << " is not in the library";
        return {};
    }

    // A save of `relative` as the page would make it, its details as the program has them.
    Json learned(const std::string& relative, const std::optional<std::string>& image = jpeg(),
                 const std::string& title = "A title")
    {
        // Read afresh at each call, so a body made before a rescan keeps the old size and time.
        // The tests of stale saves build on that.
        const Of of = details_of(relative);
        // Without an image the cover is sent as null, not left out: null says there is none, while
        // a body with no such member is refused.
        return Json{{"path", path_of(relative)}, {"size", of.size},    {"modified", of.modified},
                    {"pages", 12},               {"title", title},     {"author", "Someone"},
                    {"cover", image ? Json(base64_encoded(*image)) : Json()}};
    }
    // Gives -1 when no answer came at all, which no expected status equals, so a lost connection
    // fails the comparison instead of crashing on an empty result.
    int post_status(const std::string& body)
    {
        auto result = client().Post("/save_file_details", body, "application/json");
        return result ? result->status : -1;
    }
    // A failed ASSERT leaves only this helper; the calling test runs on. The message is cut to 200
    // characters because the body may carry a whole cover in base64.
    void save(const Json& body) { ASSERT_EQ(post_status(body.dump()), 200) << body.dump().substr(0, 200); }

    httplib::Result get_cover(const std::string& relative, const httplib::Headers& headers = {})
    {
        return client().Get("/cover?path=" + httplib::detail::encode_query_param(path_of(relative)), headers);
    }
};

TEST_F(Covers, DetailsFollowTheFlatListAndANewScanReplacesThem)
{
    make_files({{"books/a.pdf", "abc"}, {"books/sub/b.pdf", std::string(1000, 'b')}});
    // Only b.pdf gets a time of its own, 2 seconds and a fraction later, so swapped entries show
    // up, and so does a time cut to whole seconds wherever the fraction is not zero.
    set_modified(temp / "books/sub/b.pdf", a_moment + 2s + settable_fraction);
    EXPECT_EQ(details(), Json({{"library", nullptr}, {"state", "none"}}));
    set_roots({"books"});
    scan();

    const Json first = details();
    EXPECT_EQ(first["state"], "ready");
    EXPECT_EQ(first["files"], 2);
    EXPECT_EQ(first["known"], Json::array());
    EXPECT_EQ(first["online_only"], Json::array());
    auto library = client().Get("/get_library");
    ASSERT_TRUE(library);
    // The details name the library they belong to by the same token that comes with the library
    // itself. Positions in their lists mean nothing against another library's flat list.
    EXPECT_EQ(library->get_header_value(library_token_header), first["library"]);
    Of a = details_of("books/a.pdf");
    EXPECT_EQ(a.size, 3);
    EXPECT_EQ(a.modified, a_moment_ms);
    const Of b = details_of("books/sub/b.pdf");
    EXPECT_EQ(b.size, 1000);
    EXPECT_EQ(b.modified, a_moment_ms + 2000 + settable_fraction.count());

    // a.pdf grows from 3 bytes to 6 and c.pdf is new and empty. An empty file has size 0, which
    // must stay distinct from the -1 of a file that could not be looked at.
    make_files({{"books/a.pdf", "longer"}, {"books/c.pdf", ""}});
    set_modified(temp / "books/a.pdf", a_moment + 10s);
    scan();
    const Json second = details();
    EXPECT_NE(second["library"], first["library"]);
    EXPECT_EQ(second["files"], 3);
    a = details_of("books/a.pdf");
    EXPECT_EQ(a.size, 6);
    EXPECT_EQ(a.modified, a_moment_ms + 10'000);
    EXPECT_EQ(details_of("books/c.pdf").size, 0);

    // Other roots drop the library and its details; with no index file none comes back.
    std::filesystem::remove(where.index_file);
    EXPECT_EQ(post_json("/update_paths", {{"paths", testing::roots_under(temp, {"other"})}})["status"], "saved");
    EXPECT_EQ(details(), Json({{"library", nullptr}, {"state", "none"}}));
}

TEST_F(Covers, AFileThatCannotBeLookedAtHasNoSizeAndTakesNoSave)
{
    make_files({{"books/a.pdf", "abc"}, {"books/gone.pdf", "xyz"}});
    set_roots({"books"});
    // Published by hand and not through scan(), because the file has to vanish after it was listed
    // but before the details pass reaches it.
    program().library.publish(PublishedLibrary([&] {
        // The scan's library, with a file removed before its pass looks at it.
        auto scanned = scan_library(testing::roots_under(temp, {"books"}), {});
        std::filesystem::remove(temp / "books/gone.pdf");
        return std::move(scanned.library);
    }()));
    // The sizes come from a pass that runs after the publishing, so reading the details without
    // this wait could find them not ready.
    program().library.wait_for_scans();
    const Json all = details();
    const Json flat = get_json("/get_result")["flat"];
    ASSERT_EQ(flat.size(), 2u);
    // The order of the flat list is not taken for granted. With exactly two files, as asserted
    // above, `1 - gone` is the other one: 0 gives 1 and 1 gives 0.
    const size_t gone = flat[0]["n"] == "gone.pdf" ? 0 : 1;
    EXPECT_EQ(all["size"][gone], -1);
    EXPECT_EQ(all["size"][1 - gone], 3);
    Json body = learned("books/a.pdf");
    body["path"] = path_of("books/gone.pdf");
    // Even a save that repeats the listed -1 is refused: that value marks an unknown size and is
    // not one a save can match.
    body["size"] = -1;
    EXPECT_EQ(post_status(body.dump()), 400);
}

TEST_F(Covers, ASavedCoverIsServedWithItsTypeAndTag)
{
    make_files({{"books/a.pdf", "abc"}, {"books/b.pdf", "defg"}, {"books/c.pdf", "h"}});
    set_roots({"books"});
    scan();
    save(learned("books/a.pdf", jpeg()));
    // Letters outside ASCII and quotes have to survive the request's JSON, the store and the JSON
    // of the details; the title is compared whole further down.
    save(learned("books/b.pdf", webp(), "Ünïcode \"quoted\" title"));
    save(learned("books/c.pdf", std::nullopt));

    auto a = get_cover("books/a.pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(a->body, jpeg());
    const std::string tag = a->get_header_value("ETag");
    EXPECT_FALSE(tag.empty());
    // The tag must be a strong one, without the "W/" prefix of a weak validator.
    EXPECT_NE(tag.substr(0, 2), "W/");
    // The header may list several tags, and the matching one stands second here, so comparing the
    // header as a whole with the tag would miss it. A match answers 304 with no body.
    auto again = get_cover("books/a.pdf", {{"If-None-Match", "\"other\", " + tag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());

    // Asked with the tag of a.pdf, b.pdf must still come in full: a tag stands for one cover's
    // content, not for the route.
    auto b = get_cover("books/b.pdf", {{"If-None-Match", tag}});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 200);
    EXPECT_EQ(b->get_header_value("Content-Type"), "image/webp");
    EXPECT_EQ(b->body, webp());
    EXPECT_NE(b->get_header_value("ETag"), tag);

    // Could not be drawn: known as such, with no cover to serve.
    auto c = get_cover("books/c.pdf");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, 404);
    // The position is copied from the entry itself, so only the other four members are really
    // compared. The save named no reason; a null cover alone is what gives "not_drawn".
    EXPECT_EQ(details_of("books/c.pdf").known, Json::array({details_of("books/c.pdf").known[0], 12, "A title",
                                                            "Someone", "not_drawn"}));
    EXPECT_EQ(details_of("books/b.pdf").known[2], "Ünïcode \"quoted\" title");
    EXPECT_EQ(details_of("books/a.pdf").known[4], true);
    auto never = client().Get("/cover?path=/nowhere.pdf");
    ASSERT_TRUE(never);
    EXPECT_EQ(never->status, 404);
}

// Why a file has no cover, as the page says it and as the details give it back; and a
// row an older page saved without saying why.
TEST_F(Covers, WhyAFileHasNoCoverIsKept)
{
    make_files({{"books/locked.pdf", "a"}, {"books/cut.pdf", "ab"}, {"books/picture.pdf", "abc"}, {"books/old.pdf", "abcd"}});
    set_roots({"books"});
    scan();
    // Each reason goes with a null cover and 0 pages, and has to come back word for word as the
    // outcome.
    for (const auto& [relative, why] : {std::pair{"books/locked.pdf", "protected"}, std::pair{"books/cut.pdf", "damaged"},
                                        std::pair{"books/picture.pdf", "not_pdf"}}) {
        Json body = learned(relative, std::nullopt);
        body["pages"] = 0;
        body["unreadable"] = why;
        save(body);
        EXPECT_EQ(details_of(relative).known[4], why) << relative;
        EXPECT_EQ(get_cover(relative)->status, 404) << relative;
    }
    // A reason this program does not know, or none named as one, is refused.
    const Json before = details();
    // "not_drawn" can be read from the details but not sent: it is what a null cover without a
    // reason already means. The others are an unknown word and two values that are not text.
    for (const Json& why : {Json("lost"), Json("not_drawn"), Json(3), Json(false)}) {
        Json body = learned("books/locked.pdf", std::nullopt);
        body["unreadable"] = why;
        EXPECT_EQ(post_status(body.dump()), 400) << why;
    }
    EXPECT_EQ(details(), before);
    const Of old = details_of("books/old.pdf");
    // Goes straight to the store, since the route cannot make such a row: a null cover sent
    // without a reason becomes "not_drawn". Unexplained reads back as false.
    program().covers.save(LearnedFile{path_of("books/old.pdf"), FileDetail{old.size, old.modified}, 0, "", "",
                                      std::nullopt, CoverOutcome::Unexplained});
    EXPECT_EQ(details_of("books/old.pdf").known[4], false);
    // Saved again, the row says why, or that it was drawn.
    save(learned("books/old.pdf"));
    EXPECT_EQ(details_of("books/old.pdf").known[4], true);
}

struct BadSave : testing::Named {
    Json change;  // members set over a good save's; null removes one
    std::string raw_body = {};  // sent as it is when set
};

class BadSaves : public Covers, public ::testing::WithParamInterface<BadSave> {};

TEST_P(BadSaves, AreRefusedAndChangeNothing)
{
    make_files({{"books/a.pdf", "abc"}, {"elsewhere/x.pdf", "abc"}});
    set_roots({"books"});
    scan();
    // A good row is in place first, with a cover of 'k'. The bad save carries 'n' and another
    // title, so anything it managed to write would show in the details or in the served cover.
    save(learned("books/a.pdf", jpeg('k')));
    const Json before = details();

    Json body = learned("books/a.pdf", jpeg('n'), "New");
    // Since null removes a member, a case cannot send a null value: "title_null", for one, sends a
    // body without a title.
    for (const auto& [key, value] : GetParam().change.items()) {
        if (value.is_null()) {
            body.erase(key);
        } else {
            body[key] = value;
        }
    }
    // A raw body takes the place of the whole save, and the changes above then count for nothing.
    const std::string sent = GetParam().raw_body.empty() ? body.dump() : GetParam().raw_body;
    EXPECT_EQ(post_status(sent), 400);
    EXPECT_EQ(details(), before);
    auto served = get_cover("books/a.pdf");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, jpeg('k'));
}

std::string b64(const std::string& bytes)
{
    return base64_encoded(bytes);
}

// The base64 of `bytes` without the "=" that pads it.
std::string unpadded(const std::string& bytes)
{
    std::string text = b64(bytes);
    // Everything after the last character that is not "=" goes. The 64 bytes of jpeg() leave 1
    // over after groups of three, hence two pads; the 50 bytes of webp() with "ww" leave 2 over,
    // hence one. The two cases without pads rest on these lengths, so a change of either helper's
    // default size can empty them of meaning.
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Library, BadSaves,
    ::testing::Values(
        BadSave{{"not_an_object"}, {}, R"(["/a.pdf"])"},
        BadSave{{"no_path"}, {{"path", nullptr}}},
        BadSave{{"path_number"}, {{"path", 7}}},
        BadSave{{"path_outside_library"}, {{"path", "/elsewhere/x.pdf"}}},
        BadSave{{"path_other_case"}, {{"path", "/BOOKS/A.PDF"}}},
        BadSave{{"stale_size"}, {{"size", 4}}},
        BadSave{{"stale_time"}, {{"modified", a_moment_ms + 1}}},
        BadSave{{"size_text"}, {{"size", "3"}}},
        BadSave{{"size_real"}, {{"size", 3.0}}},
        BadSave{{"no_modified"}, {{"modified", nullptr}}},
        BadSave{{"pages_negative"}, {{"pages", -1}}},
        BadSave{{"pages_past_32_bits"}, {{"pages", 2147483648LL}}},
        BadSave{{"pages_text"}, {{"pages", "12"}}},
        BadSave{{"title_too_long"}, {{"title", std::string(1025, 't')}}},
        BadSave{{"author_too_long"}, {{"author", std::string(1025, 'a')}}},
        BadSave{{"title_null"}, {{"title", nullptr}}},
        BadSave{{"author_number"}, {{"author", 1}}},
        BadSave{{"no_cover_member"}, {{"cover", nullptr}}},
        BadSave{{"cover_not_base64"}, {{"cover", "/9j/4AAQ*Skz"}}},
        BadSave{{"cover_base64_cut"}, {{"cover", b64(jpeg()).substr(1)}}},
        BadSave{{"cover_base64_with_space"}, {{"cover", b64(jpeg()).insert(8, " ")}}},
        BadSave{{"cover_base64_loose_bits"}, {{"cover", "/9j/4B=="}}},
        BadSave{{"cover_base64_without_its_two_pads"}, {{"cover", unpadded(jpeg())}}},
        BadSave{{"cover_base64_without_its_pad"}, {{"cover", unpadded(webp() + "ww")}}},
        BadSave{{"cover_not_an_image"}, {{"cover", b64("GIF89a and more")}}},
        BadSave{{"cover_too_large"}, {{"cover", b64(jpeg('L', max_cover_bytes + 1))}}},
        BadSave{{"cover_false"}, {{"cover", false}}},
        BadSave{{"cover_bytes_array"}, {{"cover", Json::array({255, 216, 255})}}},
        BadSave{{"unreadable_with_a_cover"}, {{"unreadable", "damaged"}}}),
    testing::case_name);

// Only Linux's longest path fits the request line; on Windows the front refuses a
// longer one before the route (414).
class CoversOnLinux : public Covers {};

TEST_F(CoversOnLinux, APathPastTheLongestIsRefused)
{
    make_files({{"books/a.pdf", "abc"}});
    set_roots({"books"});
    scan();
    // One step past the longest path is a bad request, 400. The longest itself passes that check
    // and is merely not in the library, 404, so the pair pins down where the limit lies.
    auto served = client().Get("/cover?path=" + testing::path_past_the_longest());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 400);
    served = client().Get("/cover?path=" + testing::longest_path());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 404);
}

// The largest cover and texts are taken.
TEST_F(Covers, TheBoundsThemselvesAreTaken)
{
    make_files({{"books/a.pdf", "abc"}});
    set_roots({"books"});
    scan();
    Json body = learned("books/a.pdf", jpeg('m', max_cover_bytes), std::string(max_text_bytes, 't'));
    // The limit counts bytes, not letters: the Hebrew letter takes two in UTF-8, so the author
    // comes to exactly max_text_bytes with its last character whole.
    body["author"] = std::string(max_text_bytes - 2, 'a') + "ש";
    body["pages"] = 2147483647;
    save(body);
    EXPECT_EQ(get_cover("books/a.pdf")->body, jpeg('m', max_cover_bytes));
    const Json known = details_of("books/a.pdf").known;
    EXPECT_EQ(known[1], 2147483647);
    EXPECT_EQ(known[2], std::string(max_text_bytes, 't'));
}

TEST_F(Covers, AChangedFileIsRefusedUntilItsDetailsAreNewThenReplaced)
{
    make_files({{"books/a.pdf", "abc"}});
    set_roots({"books"});
    scan();
    save(learned("books/a.pdf", jpeg('1')));
    // Made while the details still say 3 bytes, so it stays a save for the old file after the
    // change below.
    const Json old_save = learned("books/a.pdf", jpeg('2'));

    temp.write("books/a.pdf", "changed");
    set_modified(temp / "books/a.pdf", a_moment + 1min);
    // This body is true of the file on disk, 7 bytes and a minute later, yet it is refused: saves
    // are held against the details of the last scan, not against the disk. The same body is taken
    // once a new scan has seen the change.
    Json as_it_is = old_save;
    as_it_is["size"] = 7;
    as_it_is["modified"] = a_moment_ms + 60'000;
    EXPECT_EQ(post_status(as_it_is.dump()), 400);

    scan();
    // The old cover went with the scan: it was drawn from another file.
    EXPECT_EQ(get_cover("books/a.pdf")->status, 404);
    EXPECT_EQ(rows("file_facts"), 0);
    // The two have changed places: the save drawn from the old file no longer fits the details.
    EXPECT_EQ(post_status(old_save.dump()), 400);
    save(as_it_is);
    auto served = get_cover("books/a.pdf");
    EXPECT_EQ(served->body, jpeg('2'));
    EXPECT_EQ(rows("covers"), 1);
}

TEST_F(Covers, ARemovedRootsRowsGoAtTheNextScanAndTheRoomIsGivenBack)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 20; ++i) {
        files.emplace_back("gone/" + std::to_string(i) + ".pdf", "x");
    }
    files.emplace_back("kept/k.pdf", "k");
    make_files(files);
    set_roots({"gone", "kept"});
    scan();
    for (int i = 0; i < 20; ++i) {
        // Each cover has a fill letter of its own, 'a' to 't', and 60 KiB, enough for the file to
        // shrink visibly once they are gone.
        save(learned("gone/" + std::to_string(i) + ".pdf", jpeg(static_cast<char>('a' + i), 60 * 1024)));
    }
    save(learned("kept/k.pdf", jpeg('k')));
    EXPECT_EQ(rows("covers"), 21);

    set_roots({"kept"});
    // Until the next scan the rows stay.
    EXPECT_EQ(rows("covers"), 21);
    scan();
    EXPECT_EQ(rows("covers"), 1);
    EXPECT_EQ(rows("file_facts"), 1);
    EXPECT_EQ(get_cover("kept/k.pdf")->body, jpeg('k'));
    {
        // A connection of its own, closed at the end of the block, before the next scan works on
        // the same file.
        db::Database database = db::Database::open(where.cache_file);
        db::Statement free_pages = database.prepare("PRAGMA freelist_count");
        ASSERT_EQ(free_pages.step(), db::Step::Row);
        // Deleted rows alone would leave their pages in the free list. None there, together with
        // the small page count below, shows that the file itself became shorter.
        EXPECT_EQ(free_pages.column_integer(0), 0);
        db::Statement pages = database.prepare("PRAGMA page_count");
        ASSERT_EQ(pages.step(), db::Step::Row);
        // 20 covers of 60 KiB took some 300 pages of 4 KiB; one small cover and its file's row a handful.
        EXPECT_LT(pages.column_integer(0), 20);
    }
    // Back in the library, the files are new to it.
    set_roots({"gone", "kept"});
    scan();
    EXPECT_EQ(get_cover("gone/3.pdf")->status, 404);
    // The facts went along with the cover, so coming back under a root does not revive them; the
    // page has to learn the file anew.
    EXPECT_TRUE(details_of("gone/3.pdf").known.is_null());
}

TEST_F(Covers, ManyWritersAtOnce)
{
    constexpr int writers = 6;
    constexpr int rounds = 15;
    std::vector<std::pair<std::string, std::string>> files{{"books/shared.pdf", "s"}};
    for (int w = 0; w < writers; ++w) {
        files.emplace_back("books/w" + std::to_string(w) + ".pdf", std::string(static_cast<size_t>(w + 1), 'w'));
    }
    make_files(files);
    set_roots({"books"});
    scan();
    std::vector<Json> mine;
    for (int w = 0; w < writers; ++w) {
        // The bodies are made here, before any thread starts, so the threads do nothing but post
        // and list.
        mine.push_back(learned("books/w" + std::to_string(w) + ".pdf"));
    }
    const Json shared = learned("books/shared.pdf");
    // One counter for each writer, sized beforehand: every thread touches only its own element, so
    // no lock is needed. They are read after the joins.
    std::vector<int> failures(writers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // `w` is captured by value, as the loop changes it while the threads run; the rest is by
        // reference and outlives them, since all are joined below.
        threads.emplace_back([&, w] {
            httplib::Client own = server->client();
            for (int round = 0; round < rounds; ++round) {
                Json body = mine[w];
                body["cover"] = base64_encoded(jpeg(static_cast<char>('A' + round)));
                Json other = shared;
                other["title"] = "by " + std::to_string(w);
                // Every round saves a file no other writer touches and the one that all of them
                // share.
                for (const Json& each : {body, other}) {
                    auto saved = own.Post("/save_file_details", each.dump(), "application/json");
                    failures[w] += saved && saved->status == 200 ? 0 : 1;
                }
                auto listed = own.Get("/file_details");
                failures[w] += listed && listed->status == 200 ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(failures[w], 0) << "writer " << w;
        // A writer's own saves follow one another, so its file must end with the last round's
        // cover: 'A' + 14, which is 'O'.
        EXPECT_EQ(get_cover("books/w" + std::to_string(w) + ".pdf")->body, jpeg('A' + rounds - 1));
    }
    // Which writer came last is open, so only the part common to all the titles is checked.
    EXPECT_EQ(details_of("books/shared.pdf").known[2].get<std::string>().substr(0, 3), "by ");
    // The 180 saves leave 7 rows, one a file: a repeated save replaces the row and adds none.
    EXPECT_EQ(rows("file_facts"), writers + 1);
    EXPECT_EQ(rows("covers"), writers + 1);
}

TEST_F(Covers, WhatWasSavedOutlivesTheProgram)
{
    make_files({{"books/a.pdf", "abc"}});
    set_roots({"books"});
    scan();
    save(learned("books/a.pdf", webp()));
    const std::string tag = get_cover("books/a.pdf")->get_header_value("ETag");
    // The first server goes before a second program is started on the same files; all requests
    // from here on use the new server's client.
    server.reset();

    Program restarted(where);
    // As the program's start does: the roots it serves the files of are the settings'.
    restarted.settings.load();
    testing::TestServer served(restarted);
    httplib::Client fresh = served.client();
    // The library comes from the index file, and its details from a pass of their own.
    auto first = fresh.Get("/file_details");
    ASSERT_TRUE(first);
    // The first answer may come before the details pass is done, so the state is read from a
    // second one after this wait.
    restarted.library.wait_for_scans();
    const Json now = Json::parse(fresh.Get("/file_details")->body);
    EXPECT_EQ(now["state"], "ready");
    ASSERT_EQ(now["known"].size(), 1u);
    EXPECT_EQ(now["known"][0][4], true);
    auto cover = fresh.Get("/cover?path=" + httplib::detail::encode_query_param(path_of("books/a.pdf")));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->body, webp());
    // The tag outlives the restart, so a copy the browser kept earlier is still recognised.
    EXPECT_EQ(cover->get_header_value("ETag"), tag);
}

// The store on its own: the rows of the files under none of the roots go, their covers
// with them, and the room they took is given back.
class CoversOutsideTheRoots : public ::testing::TestWithParam<testing::OutsideRootsCase> {
protected:
    static db::FileLayout layout()
    {
        // Static, so that the steps live on after the call, whatever the layout keeps of them.
        static constexpr db::SchemaStep steps[] = {covers_step};
        return db::FileLayout{steps, {{{"file_facts", "covers"}, db::Keep::WholeOrNothing}}, ""};
    }

    // Reads the file through a separate connection, and so sees what was really written. Without a
    // row it gives -1, which matches no expected count.
    int64_t count(const char* sql)
    {
        db::Database database = db::Database::open(file);
        db::Statement statement = database.prepare(sql);
        return statement.step() == db::Step::Row ? statement.column_integer(0) : -1;
    }

    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse, the store first and the folder last.
    testing::TempDir temp;
    const std::filesystem::path file = temp / "quillmere.db";
    db::SharedFile shared{file, layout()};
    CoverStore store{shared};
};

TEST_P(CoversOutsideTheRoots, GoAndTheRoomWithThem)
{
    const testing::OutsideRootsCase& c = GetParam();
    for (const std::string& path : testing::saved_before_the_prune) {
        store.save(LearnedFile{path, FileDetail{10, 20}, 3, "", "", jpeg('c', 60 * 1024)});
    }
    // The result is the number of files dropped, so `kept` must name only paths from the saved
    // list for the subtraction to hold.
    EXPECT_EQ(store.prune_outside(LibraryRoots(c.roots)), testing::saved_before_the_prune.size() - c.kept.size());
    std::set<std::string> kept;
    store.for_each([&](const LearnedFile& learned) { kept.insert(learned.path); });
    EXPECT_EQ(kept, c.kept);
    for (const std::string& path : testing::saved_before_the_prune) {
        EXPECT_EQ(store.cover(path).has_value(), c.kept.contains(path)) << path;
    }
    // Counted in the table itself, since a cover left without its file's row need not show through
    // the store.
    EXPECT_EQ(count("SELECT count(*) FROM covers"), static_cast<int64_t>(c.kept.size()));
    EXPECT_EQ(count("PRAGMA freelist_count"), 0);
    // Pruning again with the same roots finds nothing left to drop.
    EXPECT_EQ(store.prune_outside(LibraryRoots(c.roots)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Library, CoversOutsideTheRoots, ::testing::ValuesIn(testing::outside_roots_cases),
                         testing::case_name);

}  // namespace
}  // namespace qm::library
