#include "platform/type_names.h"
// The Itanium C++ ABI's runtime, which GCC and Clang use on every platform (MinGW
// included, through libstdc++); an MSVC build needs a file of its own.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace qm::platform {

std::string readable_type_name(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : type.name();
}

const std::type_info* current_exception_type()
{
    return abi::__cxa_current_exception_type();
}

}  // namespace qm::platform
