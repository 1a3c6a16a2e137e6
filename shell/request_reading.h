#pragma once
// The program's own request made from what the HTTP library parsed, so that nothing
// past the front depends on the library.

#include "base/http.h"

#include <httplib.h>

#include <string>
#include <string_view>

namespace qm {

// Query parameters in the order sent, each percent-decoded with '+' read as a blank;
// an empty pair ("a&&b") is no parameter. Everything after a '#' is left out.
http::Fields query_parameters(std::string_view target);

// The method, the path as the library decoded it, the query parameters of its
// target, and the headers; `body` is the request's body as the front read it.
http::Request to_request(const httplib::Request& from, std::string body);

}  // namespace qm
