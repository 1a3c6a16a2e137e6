#include "documents/folder_picker.h"

#include "shell/app.h"

namespace qm::documents {

// Not built yet: answers 404 until it is.
http::Response browse_folder(App&, const http::Request&) { return http::Response::not_found(); }

}  // namespace qm::documents
