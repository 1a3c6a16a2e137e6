#include "library/library_result.h"

namespace qm::library {

bool is_present(const Json& value)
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

bool is_present(const LibraryValue& value)
{
    // A scan's library is an object with its two members, so it is always present.
    return !std::holds_alternative<Json>(value) || is_present(std::get<Json>(value));
}

std::string answer_text(const LibraryValue& value)
{
    if (const auto* json = std::get_if<Json>(&value)) {
        return json_text(*json, JsonStyle::Answer);
    }
    std::string text;
    std::get<CompactLibrary>(value).write_text(text, JsonStyle::Answer);
    return text;
}

const Json& empty_library()
{
    static const Json value = Json{{"tree", Json{{"children", Json::array()}}}, {"flat", Json::array()}};
    return value;
}

}  // namespace qm::library
