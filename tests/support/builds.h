// The four driver builds as values for tests that run over the builds: the bench's descriptors
// (sim/cli/driver_builds.h), under the tests' namespace.
#pragma once

#include "sim/cli/driver_builds.h"

namespace pellix::test_support {

using cli::Build;
using cli::kAllBuilds;
using cli::kNtCardBus;
using cli::kNtPc16;
using cli::kW9xCardBus;
using cli::kW9xPc16;

}  // namespace pellix::test_support
