#include "settings/settings_store.h"

#include <gtest/gtest.h>
