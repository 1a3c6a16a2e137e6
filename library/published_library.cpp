#include "library/published_library.h"

#include "library/library_reader.h"
#include "library/packed_library.h"

namespace qm::library {

namespace {

bool is_present_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: return !value.empty();
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    default: return false;
    }
}

}  // namespace

PublishedLibrary::PublishedLibrary(CompactLibrary library) : value_(std::move(library)) {}

PublishedLibrary::PublishedLibrary(Json value)
{
    // The value is of the scan's shape exactly when its own file form text is read as
    // one. Writing that text costs a fraction of what the value holds already, and only
    // a value that did not come straight from a file of that form is written.
    if (auto library = read_library_text(json_text(value, JsonStyle::File))) {
        value_ = std::move(*library);
    } else {
        value_ = std::move(value);
    }
}

bool PublishedLibrary::is_present() const
{
    const auto* plain = std::get_if<Json>(&value_);
    return plain == nullptr || is_present_value(*plain);
}

bool PublishedLibrary::is_compact() const
{
    return std::holds_alternative<CompactLibrary>(value_);
}

const CompactLibrary* PublishedLibrary::compact() const
{
    return std::get_if<CompactLibrary>(&value_);
}

uint64_t PublishedLibrary::answer_length() const
{
    if (const auto* plain = std::get_if<Json>(&value_)) {
        return json_text(*plain, JsonStyle::Answer).size();
    }
    return std::get<CompactLibrary>(value_).answer_length();
}

void PublishedLibrary::write_text(std::string& out, JsonStyle style, const CompactLibrary::Drain& drain) const
{
    if (const auto* plain = std::get_if<Json>(&value_)) {
        out += json_text(*plain, style);
        if (drain) {
            drain(out);
        }
        return;
    }
    std::get<CompactLibrary>(value_).write_text(out, style, drain);
}

std::optional<std::string> PublishedLibrary::packed() const
{
    const auto* library = std::get_if<CompactLibrary>(&value_);
    return library != nullptr ? packed_library(*library) : std::nullopt;
}

const Json& empty_library()
{
    static const Json value = Json{{"tree", Json{{"children", Json::array()}}}, {"flat", Json::array()}};
    return value;
}

}  // namespace qm::library
