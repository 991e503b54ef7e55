// `pellixsim demo`: the bench on its built-in default.
#pragma once

#include <cstdio>

namespace pellix::cli {

// Loads each driver build under the substitute port driver (the Windows NT 16-bit build under
// Windows NT 4.0 and Windows 2000) and prints what it registered; then runs the Windows NT
// CardBus build on a built-in disk and CD-ROM with INQUIRY, capacity and read/write checks.
// Returns the exit status.
int RunDemo(std::FILE* out);

}  // namespace pellix::cli
