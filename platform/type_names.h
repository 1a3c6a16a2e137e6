#pragma once
// Names of C++ types as a reader writes them, for reports of failures. The names the
// compiler's runtime holds are mangled in a way of its own.

#include <string>
#include <typeinfo>

namespace qm::platform {

// The type's name as written in the source ("std::runtime_error"); the runtime's own
// name when it cannot be turned into one.
std::string readable_type_name(const std::type_info& type);

// The type of the exception being handled in the current catch block, whatever it
// is; null when the runtime cannot tell.
const std::type_info* current_exception_type();

}  // namespace qm::platform
