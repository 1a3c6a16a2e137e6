#include "library/library_routes.h"

#include "shell/app.h"

namespace qm::library {

// Not built yet: each answers 404 until it is.
http::Response start_scan(App&, const http::Request&) { return http::Response::not_found(); }
http::Response progress(App&, const http::Request&) { return http::Response::not_found(); }
http::Response get_result(App&, const http::Request&) { return http::Response::not_found(); }

}  // namespace qm::library
