#pragma once
// Delivering a document's bytes to the page.

#include "shell/http.h"

namespace qm {
struct App;
}

namespace qm::documents {

http::Response open_pdf(App& app, const http::Request& request);

}  // namespace qm::documents
