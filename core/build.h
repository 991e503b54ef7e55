// Build selection. The driver sources are compiled once per build; the build system (or
// sim/bench/all_builds.h, for programs that hold all four builds) defines:
//   PELLIX_BUILD_NAMESPACE  w9x_cardbus, nt_cardbus, w9x_pc16 or nt_pc16
//   PELLIX_BUS_CARDBUS      1 for the CardBus builds, 0 for the 16-bit builds
//   PELLIX_HOST_NT          1 for the Windows NT builds, 0 for the Windows 9x builds
// Per-build steps are `if constexpr` on the constants below; `#if` on the two macros is kept
// for record layouts that differ between builds.
//
// Every driver header uses the toggled include guard shown here instead of #pragma once, so
// that one translation unit can include it once per build (see sim/bench/all_builds.h).
#if defined(PELLIX_CORE_BUILD_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_BUILD_H_
#undef PELLIX_CORE_BUILD_H_
#else
#define PELLIX_CORE_BUILD_H_
#endif

#if !defined(PELLIX_BUILD_NAMESPACE) || !defined(PELLIX_BUS_CARDBUS) || !defined(PELLIX_HOST_NT)
#error "driver sources need PELLIX_BUILD_NAMESPACE, PELLIX_BUS_CARDBUS and PELLIX_HOST_NT"
#endif

namespace pellix::PELLIX_BUILD_NAMESPACE {

inline constexpr bool kCardBus = PELLIX_BUS_CARDBUS != 0;  // CardBus mode, bus-master engine
inline constexpr bool kPc16 = !kCardBus;                   // 16-bit PC Card mode
inline constexpr bool kHostNt = PELLIX_HOST_NT != 0;       // Windows NT/2000 port driver
inline constexpr bool kHostW9x = !kHostNt;                 // Windows 9x port driver

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
