// Everything a program outside the driver may see of one driver build: the device engine's
// declarations and those of the build's bus folder (cardbus/ or pccard16/) and host folder
// (host_nt/ or host_w9x/). The headers of the other folders declare nothing in this build.
// Included once per build by sim/bench/all_builds.h.
#if defined(PELLIX_SIM_BENCH_BUILD_HEADERS_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_SIM_BENCH_BUILD_HEADERS_H_
#undef PELLIX_SIM_BENCH_BUILD_HEADERS_H_
#else
#define PELLIX_SIM_BENCH_BUILD_HEADERS_H_
#endif

#include "cardbus/bridge.h"
#include "cardbus/controller.h"
#include "cardbus/engine.h"
#include "cardbus/options.h"
#include "cardbus/timing.h"
#include "core/driver.h"
#include "host_nt/adapter_control.h"
#include "host_nt/registry_glue.h"
#include "host_w9x/status_values.h"
#include "pccard16/card_control.h"
#include "pccard16/memory_window.h"
#include "pccard16/options.h"
#include "pccard16/socket_timing.h"
#include "pccard16/window_speed.h"

#endif  // toggled guard
