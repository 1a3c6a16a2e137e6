#include "platform/running_mark.h"

namespace qm::platform {

void hold_running_mark() {}

}  // namespace qm::platform
