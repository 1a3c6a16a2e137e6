#pragma once
// Delivering a document's bytes to the page.

#include "base/http.h"

namespace qm::documents {

http::Response open_pdf(const http::Request& request);

}  // namespace qm::documents
