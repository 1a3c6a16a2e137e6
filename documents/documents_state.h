#pragma once

namespace qm::documents {

// State of the documents subsystem (the folder picker's) besides what data_lock guards.
struct DocumentsState {};

}  // namespace qm::documents
