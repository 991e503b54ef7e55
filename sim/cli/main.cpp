// pellixsim: the bench. Runs the driver builds on the simulated machine.
#include <cstdio>
#include <cstring>

#include "sim/cli/demo.h"

namespace {

const char kUsage[] =
    "usage: pellixsim <command>\n"
    "\n"
    "commands:\n"
    "  demo      load each driver build under the substitute port driver (the Windows NT\n"
    "            16-bit build under Windows NT 4.0 and Windows 2000) and show what it\n"
    "            registered\n"
    "  --help    show this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "demo") == 0) {
    return pellix::cli::RunDemo(stdout);
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
