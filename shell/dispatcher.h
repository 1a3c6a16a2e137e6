#pragma once
// Turns one request into one answer: the checks every route shares, the route
// lookup, and the one place where a handler's uncaught failure becomes a 500.

#include "shell/address.h"
#include "shell/routes.h"

#include <span>

namespace qm {

// The address the server answers on; requests must name it as their host, and
// calls from a page must come from it.
struct ServedAddress {
    int port = served_port;
};

http::Response dispatch(std::span<const http::Route> routes, http::Request& request, const ServedAddress& address);

}  // namespace qm
