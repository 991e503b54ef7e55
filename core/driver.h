// What the device engine declares of one driver build: the records, the entry points, the
// task-file primitives, the request paths, the bus seam and the host seam. Included once per
// build by sim/bench/build_headers.h, with the declarations of the build's bus and host folders.
#if defined(PELLIX_CORE_DRIVER_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_CORE_DRIVER_H_
#undef PELLIX_CORE_DRIVER_H_
#else
#define PELLIX_CORE_DRIVER_H_
#endif

#include "core/build.h"
#include "core/bus.h"
#include "core/disk_emulation.h"
#include "core/entry_points.h"
#include "core/host.h"
#include "core/identify.h"
#include "core/options.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/sense.h"
#include "core/taskfile.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// "pellix32 (Windows NT)" and so on.
const char* BuildName();

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
