/*
 * Pins down the two written forms of JSON and the strictness of the reader, then joins them in
 * round trips. The answer form is compact ASCII with sorted keys and a closing line break; the
 * file form keeps member order, puts a blank after commas and colons, and leaves Hebrew as it is.
 * Tables of named cases drive the larger tests, and one of them takes the JSON library's own
 * parser as its reference.
 */
#include "base/json_text.h"

#include "tests/shell/json_shapes.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qm {
namespace {

using testing::nested_arrays;
using testing::nested_objects;
using testing::wide_object;

struct TextCase {
    const char* name;
    Json value;
    std::string answer;  // without the closing line break
    std::string file;
};

// GoogleTest prints a failing parameter through this operator, so a failure shows the case's name
// and not its raw content.
std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << c.name;
}

// Adds the members one by one, so they stand in the order written, which the file form must keep.
// A repeated key would overwrite the earlier value in its place.
Json ordered(std::initializer_list<std::pair<std::string, Json>> members)
{
    Json object = Json::object();
    for (const auto& [key, value] : members) {
        object[key] = value;
    }
    return object;
}

std::string all_controls()
{
    std::string text;
    // Covers 0x00 to 0x1F. The text therefore begins with a NUL, which std::string holds like any
    // other byte.
    for (char c = 0; c < 0x20; ++c) {
        text += c;
    }
    return text;
}

class JsonTextForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextForms, WritesBothForms)
{
    const auto& c = GetParam();
    EXPECT_EQ(json_text(c.value, JsonStyle::Answer), c.answer + "\n");
    EXPECT_EQ(json_text(c.value, JsonStyle::File), c.file);
}

// U+1F4DA lies beyond 16 bits, so answers write a surrogate pair: less 0x10000 it is 0xF4DA, whose
// upper ten bits, 0x3D, give d83d and whose lower ten, 0xDA, give dcda. Sorting goes by bytes,
// hence B, a, b and then the Hebrew letter. Of the broken bytes, 0xFF gives one replacement
// character, while 0xE0 0x80 gives two, since 0x80 cannot follow 0xE0.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonTextForms,
    ::testing::Values(
        TextCase{"defaults",
                 ordered({{"root_paths", Json::array()}, {"favorites", Json::array()}, {"last_read", ""},
                          {"dark_mode", false}}),
                 R"({"dark_mode":false,"favorites":[],"last_read":"","root_paths":[]})",
                 R"({"root_paths": [], "favorites": [], "last_read": "", "dark_mode": false})"},
        TextCase{"hebrew", Json("ספרים/תנ\"ך"), R"("\u05e1\u05e4\u05e8\u05d9\u05dd/\u05ea\u05e0\"\u05da")",
                 "\"ספרים/תנ\\\"ך\""},
        TextCase{"beyond the basic plane", Json("a\U0001F4DAb"), R"("a\ud83d\udcdab")", "\"a\U0001F4DAb\""},
        TextCase{"every control character", Json(all_controls()),
                 R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                 R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")",
                 R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                 R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")"},
        TextCase{"delete character", Json("a\x7f"), R"("a\u007f")", "\"a\x7f\""},
        TextCase{"quotes, backslashes and slashes", Json(R"(C:\Books\"x"/y)"), R"("C:\\Books\\\"x\"/y")",
                 R"("C:\\Books\\\"x\"/y")"},
        TextCase{"keys sorted in answers only", ordered({{"b", 1}, {"a", 2}, {"\xd7\x90", 3}, {"B", 4}}),
                 R"({"B":4,"a":2,"b":1,"\u05d0":3})", "{\"b\": 1, \"a\": 2, \"\xd7\x90\": 3, \"B\": 4}"},
        TextCase{"nesting", ordered({{"z", Json::array({ordered({{"y", nullptr}, {"x", true}}), Json::array()})}}),
                 R"({"z":[{"x":true,"y":null},[]]})", R"({"z": [{"y": null, "x": true}, []]})"},
        TextCase{"numbers", Json::array({0, -7, 18446744073709551615ULL, 2.5, 1e100}),
                 R"([0,-7,18446744073709551615,2.5,1e+100])", R"([0, -7, 18446744073709551615, 2.5, 1e+100])"},
        TextCase{"bytes that are not UTF-8", Json(std::string("a\xff" "b\xe0\x80")), R"("a\ufffdb\ufffd\ufffd")",
                 "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    testing::CaseName());

TEST(JsonTextForms, TextsReadBackUnchanged)
{
    const Json value = ordered({{"path", "תיקייה\t\"x\"\\\U0001F4DA\x01\x7f"}, {"n", Json::array({1, "a"})}});
    for (auto style : {JsonStyle::Answer, JsonStyle::File}) {
        auto parsed = parse_json_document(json_text(value, style));
        // Objects of nlohmann::json are kept sorted by key, so converting both sides is what takes
        // member order out of the comparison.
        ASSERT_TRUE(parsed.has_value());
        // Member order is compared apart: answers sort their keys.
        EXPECT_EQ(nlohmann::json(*parsed), nlohmann::json(value));
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    // Read by StrictReading alone; the comparison with the library requires every one of its texts
    // to parse.
    bool accepted;
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.name;
}

class StrictReading : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StrictReading, AcceptsOnlyStrictUtf8Json)
{
    EXPECT_EQ(parse_json_document(GetParam().text).has_value(), GetParam().accepted);
}

// Texts holding a NUL are built with an explicit length, or they would end at it. 0xC0 0xAF is a
// two-byte spelling of '/', which UTF-8 forbids. A number such as 1e400 is refused because no
// double can hold it, while the 30-digit integer still fits a double's range. The pairs at
// max_json_depth and one above it fix the exact limit, and the texts 100000 levels deep must be
// refused without exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrictReading,
    ::testing::Values(ParseCase{"object", R"({"a": [1, "ב"]})", true},
                      ParseCase{"surrounding white space", " \n{}\n ", true},
                      ParseCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
                      ParseCase{"utf-16", std::string("\xFF\xFE{\0}\0", 6), false},
                      ParseCase{"invalid utf-8 in a text", "[\"\xff\"]", false},
                      ParseCase{"cut short", R"({"tree": {"children": [)", false},
                      ParseCase{"trailing garbage", "{} x", false}, ParseCase{"empty", "", false},
                      ParseCase{"two documents", "{}{}", false},
                      ParseCase{"nul byte after the document", std::string("{}\0", 3), false},
                      ParseCase{"comment", "/* x */ {}", false}, ParseCase{"trailing comma", "[1,]", false},
                      ParseCase{"overlong utf-8", "[\"\xC0\xAF\"]", false},
                      ParseCase{"lone surrogate escape", R"(["\ud800"])", false},
                      ParseCase{"number beyond a double", "[1e400]", false},
                      ParseCase{"integer beyond 64 bits", "[123456789012345678901234567890]", true},
                      ParseCase{"arrays nested to the limit", nested_arrays(max_json_depth), true},
                      ParseCase{"arrays nested beyond the limit", nested_arrays(max_json_depth + 1), false},
                      ParseCase{"objects nested to the limit", nested_objects(max_json_depth), true},
                      ParseCase{"objects nested beyond the limit", nested_objects(max_json_depth + 1), false},
                      ParseCase{"deep nesting cut short", std::string(100000, '['), false},
                      ParseCase{"deep nesting", nested_arrays(100000), false}),
    testing::CaseName());

// What the library's own reader makes of a text, written in the file form; the
// program's reader must give the same value, duplicate keys and member order included.
class LikeTheLibrarysReader : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LikeTheLibrarysReader, GivesTheSameValue)
{
    const auto parsed = parse_json_document(GetParam().text);
    ASSERT_TRUE(parsed.has_value());
    // Comparing the written file forms, which keep member order, makes a misplaced member fail as
    // surely as a wrong value.
    EXPECT_EQ(json_text(*parsed, JsonStyle::File), json_text(Json::parse(GetParam().text), JsonStyle::File));
}

// A repeated key keeps its first position but takes the last value: the third row reads as b 3,
// then a 2. The nested rows check that keys are matched within their own object only, so an inner
// a does not touch an outer one.
INSTANTIATE_TEST_SUITE_P(
    Texts, LikeTheLibrarysReader,
    ::testing::Values(ParseCase{"scalars", R"([null, true, false, 0, -1, 18446744073709551615, -9223372036854775808, 2.5e-3, "x"])", true},
                      ParseCase{"escapes", R"(["\"\\\/\b\f\n\r\t\u05d0\ud83d\udcda"])", true},
                      ParseCase{"duplicate key keeps its first place", R"({"b": 1, "a": 2, "b": 3})", true},
                      ParseCase{"duplicate key replaces a container", R"({"a": [1, {"x": 2}], "z": 0, "a": {"y": [3]}})", true},
                      ParseCase{"duplicates in a large object", wide_object(40, {5, 39, 0, 5}), true},
                      ParseCase{"empty key", R"({"": 1, "": 2})", true},
                      ParseCase{"nested objects with the same keys", R"({"a": {"a": {"a": 1}, "b": 2}, "b": [{"a": 3, "a": 4}]})", true}),
    testing::CaseName());

TEST(StrictReading, WideObjectKeepsEveryMemberInOrder)
{
    // Large enough to expose a slow duplicate check: searching all earlier members for each key
    // would take about 20 billion comparisons.
    constexpr size_t count = 200000;
    const auto parsed = parse_json_document(wide_object(count, {count - 1, 7}));
    ASSERT_TRUE(parsed.has_value());
    // The keys given twice, the last one and k7, must not add members of their own.
    ASSERT_EQ(parsed->size(), count);
    size_t k = 0;
    for (const auto& [key, value] : parsed->items()) {
        // Stops at the first misplaced member, since one shift would otherwise report a failure
        // for each member after it.
        ASSERT_EQ(key, "k" + std::to_string(k)) << "member " << k;
        ++k;
    }
    EXPECT_EQ(parsed->at("k7"), "again");
    // Builds the key k199999. Both repeated keys hold the later value, although the loop above
    // found them in their first places.
    EXPECT_EQ(parsed->at(std::to_string(count - 1).insert(0, "k")), "again");
}

TEST(StrictReading, ValueAtTheLimitIsWrittenAndReadBack)
{
    // The deepest value the reader takes must also pass through the writer, and neither form may
    // add a level that the second reading would refuse.
    const auto parsed = parse_json_document(nested_objects(max_json_depth));
    ASSERT_TRUE(parsed.has_value());
    for (auto style : {JsonStyle::Answer, JsonStyle::File}) {
        const auto again = parse_json_document(json_text(*parsed, style));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *parsed);
    }
}

}  // namespace
}  // namespace qm
