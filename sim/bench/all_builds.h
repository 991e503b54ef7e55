// Declarations of all four driver builds in one translation unit, for the tests and the bench:
// sim/bench/build_headers.h is included once per build, each time with that build's switches,
// and the toggle makes the driver headers' include guards open again for the next build.
#ifndef PELLIX_SIM_BENCH_ALL_BUILDS_H_
#define PELLIX_SIM_BENCH_ALL_BUILDS_H_

#if defined(PELLIX_BUILD_NAMESPACE) || defined(PELLIX_BUILD_TOGGLE)
#error "sim/bench/all_builds.h is for programs outside the driver builds"
#endif

#define PELLIX_BUILD_NAMESPACE w9x_cardbus
#define PELLIX_BUS_CARDBUS 1
#define PELLIX_HOST_NT 0
#include "sim/bench/build_headers.h"
#undef PELLIX_BUILD_NAMESPACE
#undef PELLIX_BUS_CARDBUS
#undef PELLIX_HOST_NT

#define PELLIX_BUILD_TOGGLE
#define PELLIX_BUILD_NAMESPACE nt_cardbus
#define PELLIX_BUS_CARDBUS 1
#define PELLIX_HOST_NT 1
#include "sim/bench/build_headers.h"
#undef PELLIX_BUILD_NAMESPACE
#undef PELLIX_BUS_CARDBUS
#undef PELLIX_HOST_NT

#undef PELLIX_BUILD_TOGGLE
#define PELLIX_BUILD_NAMESPACE w9x_pc16
#define PELLIX_BUS_CARDBUS 0
#define PELLIX_HOST_NT 0
#include "sim/bench/build_headers.h"
#undef PELLIX_BUILD_NAMESPACE
#undef PELLIX_BUS_CARDBUS
#undef PELLIX_HOST_NT

#define PELLIX_BUILD_TOGGLE
#define PELLIX_BUILD_NAMESPACE nt_pc16
#define PELLIX_BUS_CARDBUS 0
#define PELLIX_HOST_NT 1
#include "sim/bench/build_headers.h"
#undef PELLIX_BUILD_NAMESPACE
#undef PELLIX_BUS_CARDBUS
#undef PELLIX_HOST_NT
#undef PELLIX_BUILD_TOGGLE

#endif  // PELLIX_SIM_BENCH_ALL_BUILDS_H_
