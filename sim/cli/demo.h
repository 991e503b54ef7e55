// `pellixsim demo`: the bench on its built-in default.
#pragma once

#include <cstdio>

namespace pellix::cli {

// Loads each driver build under the substitute port driver (the Windows NT 16-bit build under
// Windows NT 4.0 and Windows 2000) and prints what it registered. Returns the exit status.
int RunDemo(std::FILE* out);

}  // namespace pellix::cli
