/*
 * Answers with a constant, so repeated calls change nothing.
 */
#include "platform/running_mark.h"

namespace qm::platform {

MarkHolders hold_running_mark()
{
    return MarkHolders::Unknown;
}

}  // namespace qm::platform
