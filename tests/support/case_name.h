#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace qm::testing {

// Names a parameterized case after its `name` member, so a failure says which case.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

inline constexpr CaseName case_name{};

// A base for a table's case type: the case prints as its name, so a failure says
// which case it was.
struct Named {
    std::string name;
    friend std::ostream& operator<<(std::ostream& out, const Named& c) { return out << c.name; }
};

}  // namespace qm::testing
