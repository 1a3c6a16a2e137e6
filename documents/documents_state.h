#pragma once

#include <atomic>

namespace qm::documents {

// State of the documents subsystem (the folder picker's) besides what data_lock guards.
struct DocumentsState {
    // Set while a folder dialog is on screen: one at a time, so that a page that
    // asks twice does not stack dialogs the user has to close one by one.
    std::atomic<bool> dialog_open{false};
};

}  // namespace qm::documents
