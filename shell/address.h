#pragma once
// The one address the program serves its page on.

namespace qm {

inline constexpr const char* served_host = "127.0.0.1";
inline constexpr int served_port = 5000;
inline constexpr const char* page_address = "http://127.0.0.1:5000/";

}  // namespace qm
