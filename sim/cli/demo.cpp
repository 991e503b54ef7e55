/*
 * Prints a fixed demonstration in two parts and returns its exit status. First, port driver
 * benches are started one after another, and what the driver registered with each is printed; this
 * part is a report only and cannot change the status. Then hand-built plans go through RunPlan,
 * the same entry that takes a parsed command line's Plan, and the highest status of these runs is
 * returned. The first plan copies the built-in disc into a scratch file, which is compared with
 * the image here, outside the simulated machine.
 */
#include "sim/cli/demo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/cli/arguments.h"
#include "sim/bench/builds.h"
#include "sim/cli/run.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix::cli {
namespace {

// 8 MiB is 16384 blocks of 512 bytes, numbered 0 to 16383, so a change of this size must be
// carried over to kDemoCheckFarBlock.
constexpr uint64_t kDemoDiskBytes = 8u << 20;
constexpr uint32_t kDemoCheckBlocks = 256;      // 128 KiB from the first block
constexpr uint32_t kDemoCheckFarBlock = 16383;  // the disk's last block

const char* InterfaceName(INTERFACE_TYPE type) {
  switch (type) {
    case Isa:
      return "Isa";
    case PCIBus:
      return "PCIBus";
    case PCMCIABus:
      return "PCMCIABus";
    default:
      return "other";
  }
}

const char* Bool(BOOLEAN value) {
  return value ? "TRUE" : "FALSE";
}

// Starts a fresh bench with one memory disk at target 0 and reports from the state the port driver
// holds afterwards. `ntMajor` picks the system of an NT build (5 and up gives Windows 2000, lower
// gives NT 4); for the other builds it reaches only the heading.
void RunOne(std::FILE* out, const sim::DriverBuild& build, ULONG ntMajor) {
  sim::BenchSetup setup;
  setup.options = "";
  if (build.hostNt) {
    setup.ntVersion = ntMajor >= 5 ? sim::kWindows2000 : sim::kWindowsNt4;
  }
  sim::Bench bench(build, std::move(setup));
  DeviceChoice disk;
  disk.kind = DeviceKind::MemoryDisk;
  disk.bytes = kDemoDiskBytes;
  // The disk is attached before start(), so that it is already there while the driver looks for
  // its adapter and devices.
  AttachDevice(bench, 0, disk);
  sim::PortDriver& port = bench.port();
  ULONG status = bench.start();

  std::fprintf(out, "%s\n", BuildHeading(build, ntMajor).c_str());
  // front() below needs at least one registration; a driver that made none gets this line and no
  // further report.
  if (port.registrations().empty()) {
    std::fprintf(out, "  did not call ScsiPortInitialize\n\n");
    return;
  }
  const sim::Registration& r = port.registrations().front();
  std::fprintf(out, "  record size          %u bytes\n", r.size);
  std::fprintf(out, "  interface type       %d (%s)\n", static_cast<int>(r.interfaceType),
               InterfaceName(r.interfaceType));
  if (r.vendorId.empty() && r.deviceId.empty()) {
    std::fprintf(out, "  identifiers          none\n");
  } else {
    std::fprintf(out,
                 "  identifiers          vendor \"%s\" (%zu bytes), device \"%s\" (%zu bytes)\n",
                 r.vendorId.c_str(), r.vendorId.size(), r.deviceId.c_str(), r.deviceId.size());
  }
  std::fprintf(out, "  map buffers          %s\n", Bool(r.mapBuffers));
  std::fprintf(out, "  physical addresses   %s\n", Bool(r.needPhysicalAddresses));
  std::fprintf(out, "  extension sizes      adapter %u, logical unit %u, request %u bytes\n",
               r.deviceExtensionSize, r.specificLuExtensionSize, r.srbExtensionSize);
  std::fprintf(out, "  access ranges        %u\n", r.numberOfAccessRanges);
  std::fprintf(out, "  adapter control      %s\n", r.hasAdapterControl() ? "present" : "absent");
  if (!build.hostNt) {
    std::fprintf(out, "  PnpInterface key     (not in this build)\n");
  } else {
    std::vector<sim::RegistryValue> values =
        sim::PnpInterfaceValues(bench.kernel().registry(), build);
    if (values.empty()) {
      std::fprintf(out, "  PnpInterface key     not written\n");
    }
    for (const sim::RegistryValue& v : values) {
      // The value's first four bytes are read as a little-endian number: 34 12 00 00 becomes
      // 0x1234. Shorter data leaves the upper bytes zero, and bytes past the fourth are ignored.
      uint32_t data = 0;
      for (size_t i = 0; i < v.data.size() && i < 4; ++i) {
        data |= uint32_t{v.data[i]} << (8 * i);
      }
      std::fprintf(out, "  PnpInterface key     value \"%s\" = 0x%X\n", v.name.c_str(), data);
    }
  }
  // Result 0 is asked for only when an adapter is recorded.
  if (port.adapterCount() != 0) {
    ULONG found = port.findAdapterResult(0);
    std::fprintf(out, "  HwFindAdapter        %s\n",
                 found == SP_RETURN_FOUND       ? "found the adapter"
                 : found == SP_RETURN_NOT_FOUND ? "no adapter found"
                                                : "error");
  }
  std::fprintf(out, "  ScsiPortInitialize   0x%08X%s\n\n", status,
               status == sim::kPortStatusSuccess ? " (adapter started)" : " (no adapter started)");
}

// A private scratch directory for the disc's copy, made new under TMPDIR (or /tmp when TMPDIR
// names no directory): a file or link that someone left under a name there is never written
// through. Empty, with `error`, when it cannot be made.
std::string MakeScratchDirectory(std::string* error) {
  const char* given = std::getenv("TMPDIR");
  struct stat st {};
  const std::string base =
      given != nullptr && *given != '\0' && ::stat(given, &st) == 0 && S_ISDIR(st.st_mode) ? given
                                                                                           : "/tmp";
  // mkdtemp replaces the six X characters in place, so it needs this writable string, which
  // afterwards holds the real path.
  std::string name = base + "/pellixsim-demo-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    *error = "cannot make a scratch directory in " + Quoted(base) + ": " + std::strerror(errno);
    return std::string();
  }
  return name;
}

}  // namespace

// The scratch directory is made first, so a failure there ends the demo before anything is written
// to `out`.
int RunDemo(std::FILE* out) {
  std::string error;
  const std::string scratch = MakeScratchDirectory(&error);
  if (scratch.empty()) {
    std::fprintf(stderr, "pellixsim demo: %s\n", error.c_str());
    return kExitBadInput;
  }
  std::fprintf(out, "Driver registration of the four builds under the substitute port driver\n\n");
  RunOne(out, sim::kW9xCardBus, 0);
  RunOne(out, sim::kNtCardBus, 5);
  RunOne(out, sim::kW9xPc16, 0);
  RunOne(out, sim::kNtPc16, 4);
  // The 16-bit NT build appears twice, under NT 4 and Windows 2000, which makes five reports for
  // four builds.
  RunOne(out, sim::kNtPc16, 5);

  // The Windows NT CardBus build on a built-in 8 MiB disk and a CD-ROM with a small data disc.
  std::fprintf(out, "A CardBus build on the built-in disk and CD-ROM\n\n");
  Plan plan;
  plan.build = &sim::kNtCardBus;
  plan.ntVersion = sim::kWindows2000;
  plan.devices[0].kind = DeviceKind::MemoryDisk;
  plan.devices[0].bytes = kDemoDiskBytes;
  plan.devices[1].kind = DeviceKind::Cdrom;
  plan.devices[1].builtInDisc = true;
  RequestStep inquiry, capacity, check, checkLast;
  inquiry.kind = RequestKind::Inquiry;
  capacity.kind = RequestKind::Capacity;
  check.kind = RequestKind::Check;
  check.count = kDemoCheckBlocks;
  checkLast.kind = RequestKind::Check;
  checkLast.lba = kDemoCheckFarBlock;
  checkLast.count = 1;
  // The CD-ROM: INQUIRY, TEST UNIT READY and the whole disc read into a scratch file, which is
  // then compared with the disc's image.
  const std::unique_ptr<sim::BlockStore> disc = BuiltInDisc();
  // The disc must be a whole number of blocks: the division drops a remainder, which would then be
  // missing from the copy and show up as a difference.
  const auto discBlocks = static_cast<uint32_t>(disc->size() / sim::AtapiCdrom::kBlockBytes);
  const std::filesystem::path copy = std::filesystem::path(scratch) / "disc.iso";
  RequestStep cdInquiry, cdReady, cdRead;
  cdInquiry.kind = RequestKind::Inquiry;
  cdInquiry.target = 1;
  cdReady.kind = RequestKind::TestUnitReady;
  cdReady.target = 1;
  cdRead.kind = RequestKind::Read;
  cdRead.target = 1;
  // With `lba` left at 0, this count covers the disc from its first block to its last.
  cdRead.count = discBlocks;
  cdRead.file = copy.string();
  plan.requests = {inquiry, capacity, check, checkLast, cdInquiry, cdReady, cdRead};
  int status = RunPlan(plan, out, stderr);

  std::vector<uint8_t> image(disc->size());
  disc->read(0, image.data(), image.size());
  // A copy that was never written reads as empty, so a failed run is reported below as differing
  // at byte 0.
  std::ifstream in(copy, std::ios::binary);
  const std::vector<uint8_t> read{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  in.close();
  std::error_code ignored;
  // The file goes first because remove() deletes a directory only when it is empty. Errors are
  // dropped so that cleaning up cannot change the result.
  std::filesystem::remove(copy, ignored);
  std::filesystem::remove(scratch, ignored);
  if (read == image) {
    std::fprintf(out, "CD-ROM: the %zu bytes read from the disc equal its image\n", read.size());
  } else {
    // Passing both ends stops the search at the shorter side: if the copy is a correct but cut-off
    // 2048 bytes, the offset printed is 2048.
    const auto at = std::mismatch(read.begin(), read.end(), image.begin(), image.end());
    std::fprintf(out, "CD-ROM: the %zu bytes read differ from the disc's %zu, first at byte %zu\n",
                 read.size(), image.size(), static_cast<size_t>(at.first - read.begin()));
    // Raises a status of 0 to 1 but keeps a higher one from the run.
    status = std::max(status, 1);
  }

  // The other three builds on the same disk: capacity and a read/write check each, the Windows
  // 9x 16-bit build through the card's memory window.
  struct Other {
    const sim::DriverBuild* build;
    const char* options;
  };
  const Other others[] = {
      {&sim::kW9xCardBus, nullptr}, {&sim::kW9xPc16, "mmio mmspd=2"}, {&sim::kNtPc16, nullptr}};
  for (const Other& other : others) {
    std::fprintf(out, "\n");
    Plan disk;
    disk.build = other.build;
    if (other.build->hostNt) {
      disk.ntVersion = sim::kWindows2000;
    }
    if (other.options != nullptr) {
      disk.options = other.options;
    }
    // Only the description of the disk is copied, its kind and size; target 1 stays empty in these
    // plans.
    disk.devices[0] = plan.devices[0];
    disk.requests = {capacity, check};
    // Taking the maximum keeps an earlier failure: 1 followed by 0 stays 1, and the remaining
    // builds still run.
    status = std::max(status, RunPlan(disk, out, stderr));
  }
  return status;
}

}  // namespace pellix::cli
