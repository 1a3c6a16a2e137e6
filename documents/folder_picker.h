#pragma once
// The native folder dialog through which the user picks a root folder.

#include "shell/http.h"

namespace qm {
struct App;
}

namespace qm::documents {

http::Response browse_folder(App& app, const http::Request& request);

}  // namespace qm::documents
