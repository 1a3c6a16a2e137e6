#include "base/json_text.h"

#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes \uXXXX for one UTF-16 unit into `at`; returns the end.
char* put_u_escape(char* at, uint32_t unit)
{
    *at++ = '\\';
    *at++ = 'u';
    *at++ = hex_digits[(unit >> 12) & 0xF];
    *at++ = hex_digits[(unit >> 8) & 0xF];
    *at++ = hex_digits[(unit >> 4) & 0xF];
    *at++ = hex_digits[unit & 0xF];
    return at;
}

bool is_plain_ascii(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

}  // namespace

void append_json_string_content(std::string& out, std::string_view text, JsonStyle style)
{
    const size_t size = text.size();
    size_t run = 0;  // start of the bytes that are copied as they are
    size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_plain_ascii(c)) {
            ++i;
            continue;
        }
        uint32_t code_point = c;
        size_t length = 1;
        if (c >= 0x80) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            const Utf8Item item = read_utf8(bytes + i, bytes + size);
            // An ill-formed item is written one byte at a time, as U+FFFD each.
            length = item.code_point == Utf8Item::ill_formed ? 0 : item.length;
            code_point = item.code_point;
            // The file form keeps valid UTF-8 as it is, so it stays in the run.
            if (length != 0 && style == JsonStyle::File) {
                i += length;
                continue;
            }
        } else if (c == 0x7F && style == JsonStyle::File) {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        char escape[12];
        char* end = escape;
        switch (c) {
        case '"': *end++ = '\\'; *end++ = '"'; break;
        case '\\': *end++ = '\\'; *end++ = '\\'; break;
        case '\b': *end++ = '\\'; *end++ = 'b'; break;
        case '\f': *end++ = '\\'; *end++ = 'f'; break;
        case '\n': *end++ = '\\'; *end++ = 'n'; break;
        case '\r': *end++ = '\\'; *end++ = 'r'; break;
        case '\t': *end++ = '\\'; *end++ = 't'; break;
        default:
            if (length == 0) {
                // Bytes that are not valid UTF-8 must never make the text invalid JSON:
                // each such byte is written as U+FFFD.
                length = 1;
                if (style == JsonStyle::File) {
                    for (char byte : {'\xEF', '\xBF', '\xBD'}) {
                        *end++ = byte;
                    }
                } else {
                    end = put_u_escape(end, 0xFFFD);
                }
            } else if (code_point >= 0x10000) {
                uint32_t v = code_point - 0x10000;
                end = put_u_escape(end, 0xD800 + (v >> 10));
                end = put_u_escape(end, 0xDC00 + (v & 0x3FF));
            } else {
                end = put_u_escape(end, code_point);
            }
            break;
        }
        out.append(escape, end);
        i += length;
        run = i;
    }
    out.append(text.data() + run, size - run);
}

namespace {

void append_string(std::string& out, std::string_view text, JsonStyle style)
{
    out += '"';
    append_json_string_content(out, text, style);
    out += '"';
}

void append_number(std::string& out, const Json& value)
{
    std::array<char, 32> buffer{};
    std::to_chars_result result{};
    if (value.is_number_unsigned()) {
        result = std::to_chars(buffer.begin(), buffer.end(), value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        result = std::to_chars(buffer.begin(), buffer.end(), value.get<int64_t>());
    } else {
        out += value.dump();  // the library writes floats in their shortest round-trip form
        return;
    }
    out.append(buffer.data(), result.ptr);
}

void append_value(std::string& out, const Json& value, JsonStyle style)
{
    const char* item_separator = style == JsonStyle::Answer ? "," : ", ";
    const char* key_separator = style == JsonStyle::Answer ? ":" : ": ";
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        const auto append_member = [&](const std::string& key, const Json& member) {
            if (!first) {
                out += item_separator;
            }
            first = false;
            append_string(out, key, style);
            out += key_separator;
            append_value(out, member, style);
        };
        if (style == JsonStyle::Answer && value.size() > 1) {
            // Objects of the library have a handful of members: those are sorted in
            // place on the stack, larger ones through a vector.
            using Member = const Json::object_t::value_type*;
            constexpr size_t small = 8;
            std::array<Member, small> few{};
            std::vector<Member> many;
            Member* first_member = few.data();
            if (value.size() > small) {
                many.resize(value.size());
                first_member = many.data();
            }
            size_t count = 0;
            for (const auto& member : value.get_ref<const Json::object_t&>()) {
                first_member[count++] = &member;
            }
            std::sort(first_member, first_member + count,
                      [](Member a, Member b) { return a->first < b->first; });
            for (size_t k = 0; k < count; ++k) {
                append_member(first_member[k]->first, first_member[k]->second);
            }
        } else {
            for (auto it = value.begin(); it != value.end(); ++it) {
                append_member(it.key(), it.value());
            }
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += item_separator;
            }
            first = false;
            append_value(out, element, style);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>(), style);
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        append_number(out, value);
        break;
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        out += "null";
        break;
    }
}

}  // namespace

void append_json_text(std::string& out, const Json& value, JsonStyle style)
{
    append_value(out, value, style);
    if (style == JsonStyle::Answer) {
        out += '\n';
    }
}

std::string json_text(const Json& value, JsonStyle style)
{
    std::string out;
    append_json_text(out, value, style);
    return out;
}

namespace {

// Builds the document from the parser's events. The library's own builder finds each
// key by a linear search of its object, which makes large objects quadratic; here an
// object's members are gathered apart, found through a hash index once there are
// many, and moved into the object when it closes.
class DocumentBuilder {
public:
    using string_t = Json::string_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool start_object(std::size_t) { return open(Kind::Object); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key)
    {
        Open& object = open_.back();
        auto& members = object.members;
        if (members.size() > linear_search_limit) {
            const auto [found, added] = object.index.try_emplace(key, members.size());
            if (!added) {
                object.next = found->second;
                return true;
            }
        } else {
            const auto found = std::find_if(members.begin(), members.end(),
                                            [&](const auto& member) { return member.first == key; });
            if (found != members.end()) {
                object.next = static_cast<size_t>(found - members.begin());
                return true;
            }
            if (members.size() == linear_search_limit) {
                for (size_t k = 0; k < members.size(); ++k) {
                    object.index.emplace(members[k].first, k);
                }
                object.index.emplace(key, members.size());
            }
        }
        object.next = members.size();
        members.emplace_back(std::move(key), Json());
        return true;
    }

    std::optional<Json> take() { return std::move(document_); }

private:
    enum class Kind { Array, Object };

    // Objects up to this size find a key by looking at each member.
    static constexpr size_t linear_search_limit = 16;

    struct Open {
        Kind kind;
        Json array;
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, size_t> index;  // key to member, once there are many
        size_t next = 0;  // the member whose value comes next
    };
    // Growing the stack must move what is open, never copy it.
    static_assert(std::is_nothrow_move_constructible_v<Open>);

    bool open(Kind kind)
    {
        if (open_.size() >= max_json_depth) {
            return false;
        }
        open_.push_back(Open{kind, kind == Kind::Array ? Json::array() : Json(), {}, {}, 0});
        return true;
    }

    bool close()
    {
        Open top = std::move(open_.back());
        open_.pop_back();
        if (top.kind == Kind::Array) {
            return put(std::move(top.array));
        }
        Json object = Json::object();
        // The object's storage is a vector; reserved whole, it takes every member
        // without the search that its own insertion makes.
        auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        members.reserve(top.members.size());
        for (auto& [key, value] : top.members) {
            members.emplace_back(std::move(key), std::move(value));
        }
        return put(std::move(object));
    }

    bool put(Json value)
    {
        if (open_.empty()) {
            document_ = std::move(value);
            return true;
        }
        Open& top = open_.back();
        if (top.kind == Kind::Array) {
            top.array.get_ref<Json::array_t&>().push_back(std::move(value));
        } else {
            top.members[top.next].second = std::move(value);
        }
        return true;
    }

    std::vector<Open> open_;  // the arrays and objects not yet closed, innermost last
    std::optional<Json> document_;
};

}  // namespace

std::optional<Json> parse_json_document(std::string_view text)
{
    DocumentBuilder builder;
    if (!parse_json_events(text, builder)) {
        return std::nullopt;
    }
    return builder.take();
}

}  // namespace qm
