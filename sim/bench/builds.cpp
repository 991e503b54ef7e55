/*
 * Gathers the descriptors of the four builds, each defined in its own build's namespace, under
 * names in sim and in one table that BuildNamed() searches by name.
 */
#include "sim/bench/builds.h"

namespace pellix {

namespace w9x_cardbus {
extern const sim::DriverBuild kDriverBuild;
}
namespace nt_cardbus {
extern const sim::DriverBuild kDriverBuild;
}
namespace w9x_pc16 {
extern const sim::DriverBuild kDriverBuild;
}
namespace nt_pc16 {
extern const sim::DriverBuild kDriverBuild;
}

namespace sim {

// These references are bound at constant initialization, so another source's static initializers
// can use them whatever order the sources initialize in.
constinit const DriverBuild& kW9xCardBus = w9x_cardbus::kDriverBuild;
constinit const DriverBuild& kNtCardBus = nt_cardbus::kDriverBuild;
constinit const DriverBuild& kW9xPc16 = w9x_pc16::kDriverBuild;
constinit const DriverBuild& kNtPc16 = nt_pc16::kDriverBuild;

constinit const DriverBuild* const kAllBuilds[kBuildCount] = {
    &w9x_cardbus::kDriverBuild, &nt_cardbus::kDriverBuild, &w9x_pc16::kDriverBuild,
    &nt_pc16::kDriverBuild};

const DriverBuild* BuildNamed(std::string_view name) {
  for (const DriverBuild* build : kAllBuilds) {
    if (name == build->name) {
      return build;
    }
  }
  return nullptr;
}

}  // namespace sim
}  // namespace pellix
