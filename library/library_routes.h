#pragma once
// The routes of the library: starting a scan, its progress, and the result in two forms.

#include "shell/http.h"

namespace qm {
struct App;
}

namespace qm::library {

http::Response start_scan(App& app, const http::Request& request);
http::Response progress(App& app, const http::Request& request);
http::Response get_result(App& app, const http::Request& request);
// The same library as "/get_result", from the same place, in the packed form when it is
// a scan's library (library/packed_library.h) and as "/get_result" gives it otherwise.
http::Response get_library(App& app, const http::Request& request);

}  // namespace qm::library
