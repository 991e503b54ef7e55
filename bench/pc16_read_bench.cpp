// Host time for the Windows 9x 16-bit build to read a 32 MiB disk image in 64 KiB READ(10)
// requests through the whole driver on the bench (HwStartIo, the interrupt path, the card), by
// each data path the options select: the I/O data port in 32-bit units (no options), in 16-bit
// units ("pio") and the memory window ("mmio"). READ MULTIPLE moves 8 sectors per interrupt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/bench/builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/block_store.h"

namespace {

using namespace pellix::sim;

constexpr uint32_t kImageBytes = 32u << 20;
constexpr uint32_t kSector = 512;
constexpr uint16_t kRequestSectors = 128;  // 64 KiB, the adapter's largest transfer

void ReadImage(benchmark::State& state, const char* options) {
  BenchSetup setup;
  setup.options = options;
  Bench bench(kW9xPc16, setup);
  AtaDiskConfig disk;
  disk.cylinders = 1024;
  disk.heads = 16;
  disk.sectorsPerTrack = 4;
  disk.lbaSectors = kImageBytes / kSector;
  std::vector<uint8_t> image(kImageBytes);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  }
  bench.attach(0, std::make_unique<AtaDisk>(disk, std::make_unique<MemoryStore>(std::move(image))));
  bench.machine().trace().enable(false);
  bench.start();
  if (!bench.ready()) {
    state.SkipWithError("the adapter did not start");
    return;
  }
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < kImageBytes / kSector; lba += kRequestSectors) {
      ScsiRequest read = ScsiRequest::Read10(0, lba, kRequestSectors, kSector);
      RequestOutcome outcome = bench.execute(read);
      if (outcome.srbStatus != SRB_STATUS_SUCCESS) {
        state.SkipWithError("a read failed");
        return;
      }
      benchmark::DoNotOptimize(read.data().data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}

BENCHMARK_CAPTURE(ReadImage, port32, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadImage, port16_pio, "pio")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadImage, window_mmio, "mmio")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
