#pragma once
// A file held as a running replacement holds its temporary file, so that a cleanup
// can tell it is being written: POSIX an exclusive flock, Windows an open handle
// that shares no deletion.

#include <cstdint>
#include <filesystem>

namespace qm::testing {

class WriterHold {
public:
    explicit WriterHold(const std::filesystem::path& file);  // throws when it cannot
    ~WriterHold();
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

private:
    std::intptr_t handle_;
};

}  // namespace qm::testing
