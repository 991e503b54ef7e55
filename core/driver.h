// Everything a program outside the driver may see of one driver build: the records and the
// entry points. Included once per build by core/all_builds.h.
#if defined(PELLIX_CORE_DRIVER_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_DRIVER_H_
#undef PELLIX_CORE_DRIVER_H_
#else
#define PELLIX_CORE_DRIVER_H_
#endif

#include "core/build.h"
#include "core/entry_points.h"
#include "core/records.h"
#include "core/taskfile.h"
#include "core/paths.h"
#include "core/disk_emulation.h"
#include "core/identify.h"
#include "core/sense.h"
#include "cardbus/engine.h"         // CardBus builds only; empty in the others
#include "pccard16/data_port.h"     // 16-bit builds only; empty in the others
#include "host_nt/registry_glue.h"  // Windows NT builds only; empty in the others
#include "core/options.h"
#include "cardbus/options.h"         // CardBus builds only; empty in the others
#include "cardbus/bridge.h"          // CardBus builds only; empty in the others
#include "cardbus/timing.h"          // CardBus builds only; empty in the others
#include "pccard16/options.h"        // 16-bit builds only; empty in the others
#include "pccard16/socket_timing.h"  // Windows 9x 16-bit build only; empty in the others
#include "pccard16/window_speed.h"   // Windows 9x 16-bit build only; empty in the others

namespace pellix::PELLIX_BUILD_NAMESPACE {

// "pellix32 (Windows NT)" and so on.
const char* BuildName();

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
