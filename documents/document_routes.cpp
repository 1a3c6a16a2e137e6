#include "documents/document_routes.h"

#include "shell/app.h"

namespace qm::documents {

// Not built yet: answers 404 until it is.
http::Response open_pdf(App&, const http::Request&) { return http::Response::not_found(); }

}  // namespace qm::documents
