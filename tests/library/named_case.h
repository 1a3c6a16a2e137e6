#pragma once
// Printable cases for tables of test cases.

#include <ostream>
#include <string>

namespace qm::testing {

// The base of a table's case: the case prints as its name, so a failure says which
// case it was, and case_name names each generated test after it.
struct Named {
    std::string name;
    friend std::ostream& operator<<(std::ostream& out, const Named& c) { return out << c.name; }
};

inline constexpr auto case_name = [](const auto& info) { return info.param.name; };

}  // namespace qm::testing
