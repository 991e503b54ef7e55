// One driver build as the bench sees it, declared in the build's own namespace: for sources that
// are compiled once per build (the descriptor itself, per-build tests). Like the driver headers
// it has the toggled include guard (see core/build.h).
#if defined(PELLIX_SIM_BENCH_BUILD_DESCRIPTOR_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_SIM_BENCH_BUILD_DESCRIPTOR_H_
#undef PELLIX_SIM_BENCH_BUILD_DESCRIPTOR_H_
#else
#define PELLIX_SIM_BENCH_BUILD_DESCRIPTOR_H_
#endif

#include "core/build.h"
#include "sim/bench/driver_build.h"

#ifndef PELLIX_BUILD_TEXT
#define PELLIX_BUILD_TEXT_(name) #name
#define PELLIX_BUILD_TEXT(name) PELLIX_BUILD_TEXT_(name)
#endif

namespace pellix::PELLIX_BUILD_NAMESPACE {

// The build's namespace as text: "nt_cardbus" ...
inline constexpr char kBuildName[] = PELLIX_BUILD_TEXT(PELLIX_BUILD_NAMESPACE);

// This build's entry points and facts, as the table of sim/bench/builds.h lists them.
extern const sim::DriverBuild kDriverBuild;

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
