#pragma once
// A start that finds the page's address held already: when Quillmere itself serves
// there, the user is shown its page again and this start ends; whatever else holds the
// address is left alone, and this start ends silently.

#include "base/http.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace qm {

inline constexpr const char* program_name = "Quillmere";

// "/whoami": says which program serves here, {"program": "Quillmere"}.
http::Response whoami(const http::Request& request);

struct QuestionLimits {
    // From the connection's start to the answer's last byte.
    std::chrono::milliseconds time{3'000};
    // The answer's body; "/whoami" says a few tens of bytes.
    std::size_t body_bytes = 1024;
};

enum class Listener { Quillmere, Other };

// Asks whoever listens on `host`:`port` for "/whoami", within `limits`. Quillmere only
// when the answer is "/whoami"'s own, whole, in time.
[[nodiscard]] Listener who_listens(const std::string& host, int port, const QuestionLimits& limits = {});

// When Quillmere serves its page already, shows it and ends this process at once with
// a non-zero status; returns otherwise. Called first, before anything of the user's is
// touched (the log, the database, the settings and the files a save is writing belong
// to the one that serves), and again when the address proves taken (two starts at once).
void end_if_quillmere_serves();

// Ends a start whose address is taken, with a non-zero status: after showing the page
// when Quillmere serves it, silently otherwise.
[[noreturn]] void end_second_start();

}  // namespace qm
