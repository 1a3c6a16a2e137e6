#pragma once

#include <gtest/gtest.h>

#include <cctype>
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

}  // namespace qm::testing
