// Host time to read a 64 MiB disk image through the simulated CardBus card in 64 KiB commands:
// by programmed I/O through the data port (READ SECTORS with one 512-byte DRQ block per sector,
// and READ MULTIPLE with one 64 KiB block per command), by DMA through the bus-master engine
// along a 16-entry PRD table, and a plain memcpy of the same bytes in 64 KiB pieces as the
// reference. Register sequences are a driver's; virtual time runs as fast as the host allows.
// virtual_s: the virtual time, in seconds, that one read of the image takes on the card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/hw/ata_disk.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/card_registers.h"
#include "sim/hw/machine.h"

namespace {

using namespace pellix::sim;

constexpr uint32_t kImageBytes = 64u << 20;
constexpr uint32_t kCommandBytes = 64u << 10;
constexpr uint8_t kSectorsPerCommand = kCommandBytes / ata::kSectorBytes;  // 128
constexpr uint32_t kCommands = kImageBytes / kCommandBytes;
constexpr uint32_t kBufferPhysical = 0x02000000;  // the request buffer, a host buffer
constexpr uint32_t kTablePhysical = 0x00100000;   // the PRD table, in RAM
constexpr uint32_t kSegment = 4096;
// The register values of a driver with no options.
constexpr uint8_t kControlImage = 0xB0;
constexpr uint8_t kBracketOpen = kControlImage | 0x03;    // data port open
constexpr uint8_t kBracketClosed = kControlImage | 0x02;  // data port closed
constexpr uint8_t kInterruptsOn = card::kInterruptSources;
constexpr uint8_t kDeviceInterruptsOn = 0x08;  // Device Control: nIEN clear
constexpr uint8_t kDeviceLba = 0xE0;           // Device/Head: LBA, device 0
constexpr uint8_t kTimingMode4 = 0x13;         // PIO mode 4 and multiword DMA mode 2: 120 ns
constexpr uint8_t kArmToMemory =
    card::kEngineEnable | card::kEngineEventEnable | card::kEngineToMemory;
constexpr uint8_t kStartToMemory = kArmToMemory | card::kEngineStart;

class Bench {
 public:
  Bench() : buffer(kCommandBytes) {
    MachineConfig c;
    c.ramBytes = 1u << 20;
    machine = std::make_unique<Machine>(c);
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) {
      image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    AtaDiskConfig disk;
    disk.cylinders = 8192;
    disk.heads = 16;
    disk.sectorsPerTrack = 1;
    disk.lbaSectors = kImageBytes / ata::kSectorBytes;
    disk.multipleLimit = kSectorsPerCommand;
    machine->channel().attach(
        0, std::make_unique<AtaDisk>(disk, std::make_unique<MemoryStore>(std::move(image))));
    machine->memory().mapHost(kBufferPhysical, buffer.data(), kCommandBytes);
    base = machine->config().cardbus.registerBase;
    waitNotBusy();
    out8(card::kControlRegister, kBracketClosed);
    out8(card::kInterruptControl, kInterruptsOn);
    out8(card::kDeviceControl, kDeviceInterruptsOn);
    out8(card::kTaskFile + 6, kDeviceLba);
    out8(card::kTimingRegister, kTimingMode4);  // device 0's timing, as a driver sets it
    // The PRD table: 16 segments of 4 KiB, the last with the end bit.
    for (uint32_t i = 0; i < kCommandBytes / kSegment; ++i) {
      uint32_t count = kSegment | (i + 1 == kCommandBytes / kSegment ? card::kPrdEndOfTable : 0);
      machine->memory().write(kTablePhysical + 8 * i, 4, kBufferPhysical + i * kSegment);
      machine->memory().write(kTablePhysical + 8 * i + 4, 4, count);
    }
  }

  void out8(uint32_t offset, uint8_t v) { machine->io().write8(base + offset, v); }
  uint8_t in8(uint32_t offset) { return machine->io().read8(base + offset); }
  void out32(uint32_t offset, uint32_t v) { machine->io().write32(base + offset, v); }

  // Lets virtual time run until the condition holds (events only, no host waiting).
  template <typename Done>
  void runUntil(Done done) {
    while (!done() && machine->clock().runNextEvent()) {
    }
  }
  void waitNotBusy() {
    runUntil([&] { return !(in8(card::kDeviceControl) & ata::kStatusBsy); });
  }
  void waitDrq() {
    runUntil([&] {
      return (in8(card::kDeviceControl) & (ata::kStatusBsy | ata::kStatusDrq)) == ata::kStatusDrq;
    });
  }
  void command(uint8_t cmd, uint32_t lba) {
    out8(card::kTaskFile + 6, static_cast<uint8_t>(kDeviceLba | (lba >> 24 & 0x0F)));
    out8(card::kTaskFile + 2, kSectorsPerCommand);
    out8(card::kTaskFile + 3, static_cast<uint8_t>(lba));
    out8(card::kTaskFile + 4, static_cast<uint8_t>(lba >> 8));
    out8(card::kTaskFile + 5, static_cast<uint8_t>(lba >> 16));
    out8(card::kTaskFile + 7, cmd);
  }
  // One DRQ block of `bytes` in 32-bit units, inside the data-port bracket.
  void readBlock(uint8_t* dst, uint32_t bytes) {
    waitDrq();
    in8(card::kTaskFile + 7);
    out8(card::kControlRegister, kBracketOpen);
    machine->io().readBlock(base + card::kData, 4, dst, bytes / 4);
    out8(card::kControlRegister, kBracketClosed);
  }

  void readImagePio() {
    for (uint32_t c = 0; c < kCommands; ++c) {
      command(ata::kCmdReadSectors, c * kSectorsPerCommand);
      for (uint32_t s = 0; s < kSectorsPerCommand; ++s) {
        readBlock(buffer.data() + s * ata::kSectorBytes, ata::kSectorBytes);
      }
    }
  }
  void readImagePioMultiple() {
    for (uint32_t c = 0; c < kCommands; ++c) {
      command(ata::kCmdReadMultiple, c * kSectorsPerCommand);
      readBlock(buffer.data(), kCommandBytes);
    }
  }
  void setMultiple() {
    out8(card::kTaskFile + 2, kSectorsPerCommand);
    out8(card::kTaskFile + 7, ata::kCmdSetMultipleMode);
    waitNotBusy();
    in8(card::kTaskFile + 7);
  }
  void readImageDma() {
    for (uint32_t c = 0; c < kCommands; ++c) {
      out8(card::kEngineSelect, card::kEngineSelectDma);
      out8(card::kEngineControl, kArmToMemory);
      out32(card::kPrdAddress, kTablePhysical);
      out32(card::kPrdLength, 8 * (kCommandBytes / kSegment));
      command(ata::kCmdReadDma, c * kSectorsPerCommand);
      out8(card::kEngineControl, kStartToMemory);
      runUntil([&] { return (in8(card::kControllerStatus) & card::kStatusEngineEvent) != 0; });
      out8(card::kEngineControl, kArmToMemory);
      in8(card::kTaskFile + 7);
    }
  }

  std::unique_ptr<Machine> machine;
  std::vector<uint8_t> buffer;
  uint32_t base = 0;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// Reads the whole image once per iteration; reports bytes per second of host time and the
// virtual time one read of the image takes.
void ReadImage(benchmark::State& state, void (Bench::*read)()) {
  Bench& b = Shared();
  Micros startedAt = b.machine->clock().now();
  for (auto _ : state) {
    (b.*read)();
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kImageBytes);
  state.counters["virtual_s"] =
      benchmark::Counter(static_cast<double>(b.machine->clock().now() - startedAt) / 1e6,
                         benchmark::Counter::kAvgIterations);
  benchmark::DoNotOptimize(b.buffer.data());
}

void BM_PioReadSectors(benchmark::State& state) {
  ReadImage(state, &Bench::readImagePio);
}

void BM_PioReadMultiple(benchmark::State& state) {
  Shared().setMultiple();
  ReadImage(state, &Bench::readImagePioMultiple);
}

void BM_DmaRead(benchmark::State& state) {
  ReadImage(state, &Bench::readImageDma);
}

void BM_MemcpyReference(benchmark::State& state) {
  std::vector<uint8_t> image(kImageBytes, 0x5A);
  std::vector<uint8_t> buffer(kCommandBytes);
  for (auto _ : state) {
    for (uint32_t c = 0; c < kCommands; ++c) {
      std::memcpy(buffer.data(), image.data() + size_t{c} * kCommandBytes, kCommandBytes);
      // The copy's destination escapes, so that no compiler drops the copy as unread.
      benchmark::DoNotOptimize(buffer.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t{state.iterations()} * kImageBytes);
}

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PioReadSectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PioReadMultiple)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DmaRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
