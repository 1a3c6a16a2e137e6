#pragma once
// The system's own table of TCP connections with their owning processes (Windows).

#include "platform/tcp_owner_table.h"

#include <cstddef>
#include <vector>

namespace qm::platform {

// One family's table as GetExtendedTcpTable(TCP_TABLE_OWNER_PID_ALL) fills it, for
// tcp_table_owner. Throws SystemError when it cannot be read.
std::vector<std::byte> system_tcp_table(TcpFamily family);

}  // namespace qm::platform
