// The four driver builds as values: the one table of the builds that the bench, pellixsim and the
// tests share. Each entry is the descriptor that the build's own compilation of
// sim/bench/build_descriptor.cpp made.
#pragma once

#include <string_view>

#include "sim/bench/driver_build.h"

namespace pellix::sim {

extern const DriverBuild& kW9xCardBus;  // pellix32 for Windows 9x
extern const DriverBuild& kNtCardBus;   // pellix32 for Windows NT
extern const DriverBuild& kW9xPc16;     // pellix16 for Windows 9x
extern const DriverBuild& kNtPc16;      // pellix16 for Windows NT

inline constexpr int kBuildCount = 4;
extern const DriverBuild* const kAllBuilds[kBuildCount];

// The build whose namespace is `name` ("nt_cardbus" ...), or null.
const DriverBuild* BuildNamed(std::string_view name);

}  // namespace pellix::sim
