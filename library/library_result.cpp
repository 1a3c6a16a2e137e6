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

const Json& empty_library()
{
    static const Json value = Json{{"tree", Json{{"children", Json::array()}}}, {"flat", Json::array()}};
    return value;
}

}  // namespace qm::library
