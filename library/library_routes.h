#pragma once
// The routes of the library: starting a scan, its progress, and the result.

#include "shell/http.h"

namespace qm {
struct App;
}

namespace qm::library {

http::Response start_scan(App& app, const http::Request& request);
http::Response progress(App& app, const http::Request& request);
http::Response get_result(App& app, const http::Request& request);

}  // namespace qm::library
