// The four driver builds as values for tests that run over the builds: the bench's table
// (sim/bench/builds.h), under the tests' namespace.
#pragma once

#include "sim/bench/builds.h"

namespace pellix::test_support {

using Build = sim::DriverBuild;
using sim::kAllBuilds;
using sim::kNtCardBus;
using sim::kNtPc16;
using sim::kW9xCardBus;
using sim::kW9xPc16;

}  // namespace pellix::test_support
