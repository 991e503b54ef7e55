// Carries out a pellixsim run: assembles the bench for the plan's build and devices, starts the
// driver, hands it the requests in order and prints what each gave, then the summary and, when
// asked, the trace.
#pragma once

#include <cstdio>
#include <string>

#include "sim/bench/bench.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/cli/arguments.h"

namespace pellix::cli {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRequestFailed = 1;  // a request failed or the adapter did not start
inline constexpr int kExitBadInput = 2;       // the command line or a file it names

// What a device choice became on the channel: a text describing it and the blocks it serves, or
// the line of an error (a file that cannot be opened).
struct Attached {
  std::string description;
  std::string error;
  bool hasBlocks = false;  // a disk, or a CD-ROM with a disc: `blocks` is its size
  uint64_t blocks = 0;
  sim::AtaDevice* device = nullptr;  // the model on the channel (null for none)
  sim::AtapiCdrom* cdrom = nullptr;  // the same, when it is a CD-ROM
};
Attached AttachDevice(sim::Bench& bench, int position, const DeviceChoice& device, size_t card = 0);

// A bad-blocks fault that begins at or past a disk's last addressable sector never fires: "the
// bad-blocks fault's first block N lies past the end of the disk (M sectors)", or empty for any
// other fault. A run refuses such a fault of the machine file (its line led by the device's table,
// "dev0") and of a `fault` request, --dump-machine one of the machine file.
std::string BadBlocksPastEnd(const FaultChoice& fault, uint64_t sectors);
// The machine's first such fault, with its table: what --dump-machine refuses (an image that does
// not open is left to the run).
std::string MachineFaultsPastEnd(const Plan& plan);

// Two devices of the plan's machine on one image file (the same file, links followed), one of
// them a disk that writes it: the line that refuses the machine; empty when every shared image is
// only read (a disk with ,ro, a CD-ROM). Checked once the images are open.
std::string SharedImage(const Plan& plan);

// The bench's setup of the plan's machine (its devices are attached with AttachDevice).
sim::BenchSetup BenchSetupFor(const Plan& plan);

// Runs the plan; results go to `out`, a problem with the input to `err` as one line.
int RunPlan(const Plan& plan, std::FILE* out, std::FILE* err);

// Why the report could not be written (the errno of the first flush of a run that failed), or 0:
// the C library drops what it could not write, so a later flush has no reason left to give.
int ReportWriteError();

// The CD-ROM's built-in data disc (the demo's): a fresh copy of its image.
std::unique_ptr<sim::BlockStore> BuiltInDisc();

// "pellix32 (Windows NT) under Windows 2000 (NT 5.0)", the build as it runs.
std::string BuildHeading(const sim::DriverBuild& build, ULONG ntMajor);

}  // namespace pellix::cli
