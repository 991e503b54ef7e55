// pellixsim: the bench. Runs a driver build on the simulated machine and hands it SCSI requests.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cli/arguments.h"
#include "sim/cli/demo.h"
#include "sim/cli/run.h"

namespace {

const char kUsage[] =
    "usage: pellixsim [options] request...\n"
    "       pellixsim demo\n"
    "       pellixsim --help\n"
    "\n"
    "Starts a build of the driver on the simulated machine with the Pellix card, carries out\n"
    "the requests in order and prints what each gave, then a summary.\n"
    "\n"
    "options:\n"
    "  --build NAME     w9x_cardbus, nt_cardbus (default), w9x_pc16 or nt_pc16\n"
    "  --nt VERSION     Windows NT builds: the system version, 4.0 or 5.0 (Windows 2000,\n"
    "                   the default)\n"
    "  --options TEXT   the driver's option string, e.g. \"pio32\", \"dmabm mult=8\", \"poll0\"\n"
    "  --dev0 DEVICE    device at position 0 (default mem:8M)\n"
    "  --dev1 DEVICE    device at position 1 (default none)\n"
    "  --target N       target (0 or 1) of the requests that follow; default 0\n"
    "  --limit SECONDS  virtual time one request block may take before the run gives up on\n"
    "                   it (default 60)\n"
    "  --trace          print every register access and port-driver event\n"
    "  --hex            show the bytes of every reply in hex, besides its summary\n"
    "  Options may also be written --name=VALUE.\n"
    "\n"
    "devices:\n"
    "  disk:FILE        ATA disk on an image file (whole 512-byte sectors), read-write\n"
    "  mem:SIZE         ATA disk in memory, SIZE in bytes or with K, M or G (mem:8M)\n"
    "                   disks take flags: ,ro read-only  ,removable removable medium\n"
    "                   ,chs without LBA addressing (disk:img.bin,ro,removable)\n"
    "  cdrom:FILE       ATAPI CD-ROM with an ISO image (2048-byte blocks)\n"
    "  cdrom            ATAPI CD-ROM with an empty tray\n"
    "  tape             ATAPI tape drive\n"
    "  none             nothing at that position\n"
    "\n"
    "requests:\n"
    "  inquiry                      INQUIRY\n"
    "  capacity                     READ CAPACITY\n"
    "  mode-sense [page N]          MODE SENSE(6), all pages unless N is given\n"
    "  test-unit-ready              TEST UNIT READY (also: tur)\n"
    "  read LBA COUNT [to FILE]     READ(10) of COUNT blocks from LBA; saved to FILE or shown\n"
    "  write LBA COUNT from FILE    WRITE(10) of the file's bytes (padded with zeros)\n"
    "  write LBA COUNT pattern [S]  WRITE(10) of a pattern from seed S (default 1)\n"
    "  verify LBA COUNT             VERIFY(10)\n"
    "  check LBA COUNT [pattern S]  self-check: read the blocks, write a pattern, read it\n"
    "                               back and compare, then write the old data back\n"
    "  cdb BYTES... [in N [to FILE] | out N | out [N] from FILE] [target T] [lun L]\n"
    "      [flags in|out|none|both|N] [timeout S]\n"
    "                               any CDB (hex bytes: 28 00 00 ... or 2800...), with a\n"
    "                               data phase of N bytes in or out; the request block's\n"
    "                               target (0-255), logical unit and SrbFlags as given.\n"
    "                               Shows SRB and SCSI status, sense and the bytes returned\n"
    "  abort                        SRB_FUNCTION_ABORT_COMMAND to the target\n"
    "  reset-bus                    SRB_FUNCTION_RESET_BUS\n"
    "  Transfers go in request blocks of at most 64 KiB. Numbers are decimal or 0x-hex\n"
    "  digits. A read, write, verify or check past the end of its device is refused.\n"
    "\n"
    "demo: loads each build and shows what it registered, then runs the Windows NT CardBus\n"
    "build on a built-in disk and CD-ROM with inquiry, capacity and read/write checks.\n"
    "\n"
    "files: the data of \"read ... to FILE\" and \"cdb ... to FILE\" takes FILE's place only\n"
    "when the whole run succeeds; an output that is an image of the run is refused.\n"
    "\n"
    "exit status: 0 every request succeeded, 1 a request failed or the adapter did not\n"
    "start, 2 bad input (command line or files; then no file is changed).\n"
    "\n"
    "example: pellixsim --build w9x_cardbus --options pio16 --dev0 mem:64M \\\n"
    "           inquiry capacity check 0 256 read 0 1\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "demo") {
    return pellix::cli::RunDemo(stdout);
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return pellix::cli::kExitSuccess;
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return pellix::cli::kExitBadInput;
  }
  pellix::cli::ParseResult parsed = pellix::cli::ParseArguments(args);
  if (!parsed.plan) {
    std::fprintf(stderr, "pellixsim: %s\n", parsed.error.c_str());
    return pellix::cli::kExitBadInput;
  }
  return pellix::cli::RunPlan(*parsed.plan, stdout, stderr);
}
