// An ATA disk through the whole driver of all four builds: the card on the simulated machine,
// DriverEntry, HwFindAdapter and HwInitialize, then SCSI writes and reads handed to HwStartIo and
// carried on by the interrupt path or the polling timer. What comes back must be what went in,
// and the disk's medium must hold it too; the data moved by the path the options chose (the
// CardBus data port in 16- or 32-bit units; the 16-bit card's port in either unit or its memory
// window). A card pulled out between or during requests ends them, in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/block_store.h"
#include "tests/support/driver_bench.h"
#include "tests/support/port_faults.h"
#include "tests/support/random_bytes.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::DriverBench;
using test_support::RandomBytes;
using test_support::SetupWith;

constexpr ULONG kSector = 512;
constexpr UCHAR kReadSectors = 0x20;
constexpr UCHAR kReadMultiple = 0xC4;
constexpr UCHAR kWriteSectors = 0x30;
constexpr UCHAR kWriteMultiple = 0xC5;
constexpr UCHAR kReadDma = 0xC8;
constexpr UCHAR kWriteDma = 0xCA;
constexpr uint32_t kData = 0x10;         // data register, from the register block
constexpr uint32_t kCommand = 0x17;      // Status / Command
constexpr uint32_t kPc16Command = 0x07;  // the 16-bit card's Status / Command

// The driver of one build on a machine with one disk, started and found.
class DiskBench {
 public:
  DiskBench(const Build& build, std::string options, sim::AtaDiskConfig disk, bool interrupts,
            const std::function<void(sim::BenchSetup&)>& adjust = {})
      : bench(build, SetupWith([&](sim::BenchSetup& s) {
                s.options = options;
                if (adjust) {
                  adjust(s);
                }
              })) {
    const uint64_t bytes = uint64_t{disk.cylinders} * disk.heads * disk.sectorsPerTrack * kSector;
    auto store = std::make_unique<sim::MemoryStore>(bytes);
    medium = store.get();
    this->disk = bench.attach(0, std::make_unique<sim::AtaDisk>(disk, std::move(store)));
    bench.machine.setInterruptDelivered(interrupts);
    bench.start();
  }
  ~DiskBench() { test_support::ExpectNoPortFaults(bench.port); }

  UCHAR Run(sim::ScsiRequest& r) {
    bench.port.submit(r.srb(), sim::SubmitOptions{.placement = placement});
    EXPECT_TRUE(bench.port.runUntilComplete(r.srb(), 60'000'000)) << "request never completed";
    return r.block().SrbStatus;
  }
  UCHAR WriteAt(uint32_t lba, const std::vector<uint8_t>& bytes) {
    sim::ScsiRequest w = sim::ScsiRequest::Write10(0, lba, Sectors(bytes), bytes);
    return Run(w);
  }
  UCHAR ReadAt(uint32_t lba, std::vector<uint8_t>& bytes) {
    sim::ScsiRequest r = sim::ScsiRequest::Read10(0, lba, Sectors(bytes), kSector);
    const UCHAR status = Run(r);
    bytes.assign(r.data().begin(), r.data().end());
    return status;
  }
  static uint16_t Sectors(const std::vector<uint8_t>& bytes) {
    return static_cast<uint16_t>(bytes.size() / kSector);
  }
  std::vector<uint8_t> Medium(uint32_t lba, size_t bytes) const {
    return std::vector<uint8_t>(medium->data() + uint64_t{lba} * kSector,
                                medium->data() + uint64_t{lba} * kSector + bytes);
  }

  DriverBench bench;
  std::optional<sim::PagePlacement> placement;  // of the data buffers; default: the port's
  sim::AtaDisk* disk = nullptr;
  sim::MemoryStore* medium = nullptr;
};

// ---- The matrix ---------------------------------------------------------------------------------

// The data path a set of options selects.
enum class DataPath {
  Port16,  // 16-bit units through the data port
  Port32,  // 32-bit units through the data port
  Window,  // the 16-bit card's memory window
  Engine,  // the CardBus card's bus-master engine, by programmed I/O cycles (method 4)
  Dma,     // the CardBus card's bus-master engine, by DMA (method 3)
};

struct PathChoice {
  const char* options;  // the transfer keywords of the build
  DataPath path;        // what the data must take
  const char* name;
};

// Every data path each build can reach, and the options that select it. The Windows NT 16-bit
// build has no window: "mmio" leaves it at 32-bit port transfers.
std::vector<PathChoice> PathsOf(const Build& build) {
  if (build.cardBus) {
    return {{"pio16", DataPath::Port16, "Pio16"},
            {"pio32", DataPath::Port32, "Pio32"},
            {"piobm", DataPath::Engine, "EnginePio"},
            {"dmabm", DataPath::Dma, "Dma"}};
  }
  if (build.hostNt) {
    return {{"", DataPath::Port32, "Ports"}, {"mmio", DataPath::Port32, "MmioWithoutWindow"}};
  }
  return {{"", DataPath::Port32, "Ports"},
          {"pio", DataPath::Port16, "Pio"},
          {"mmio", DataPath::Window, "Mmio"}};
}

struct MatrixCase {
  const Build* build;
  PathChoice path;
  bool multiple;    // READ/WRITE MULTIPLE, else "nomult"
  bool interrupts;  // the card's interrupt reaches the driver, else polling
  bool removable;
  bool lba;  // LBA addressing, else CHS
};

std::string CaseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  const MatrixCase& c = info.param;
  std::string name = c.build->name;
  name += std::string("_") + c.path.name;
  name += c.multiple ? "_Multiple" : "_Single";
  name += c.interrupts ? "_Interrupts" : "_Polled";
  name += c.removable ? "_Removable" : "_Fixed";
  name += c.lba ? "_Lba" : "_Chs";
  return name;
}

std::vector<MatrixCase> Matrix() {
  std::vector<MatrixCase> out;
  for (const Build* build : sim::kAllBuilds) {
    for (const PathChoice& path : PathsOf(*build)) {
      for (int bits = 0; bits < 16; ++bits) {
        out.push_back(
            {build, path, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
      }
    }
  }
  return out;
}

// The options of a case: the path's keywords, "nomult" for single sectors, and for polling in
// the 16-bit builds "noint" (the CardBus builds find out by themselves that no interrupt comes).
std::string OptionsOf(const MatrixCase& c) {
  std::string options = c.path.options;
  if (!c.multiple) {
    options += ",nomult";
  }
  if (!c.build->cardBus && !c.interrupts) {
    options += " noint";
  }
  return options;
}

// Bytes the engine moved to and from memory in block copies (its PRD fetches are 8 bytes each).
struct EngineBytes {
  size_t toMemory = 0;
  size_t fromMemory = 0;
};
EngineBytes EngineMoves(const sim::Trace& trace) {
  EngineBytes out;
  for (const sim::TraceEntry& e : trace.entries()) {
    if (e.kind == sim::TraceKind::DmaWrite) {
      out.toMemory += e.value;
    } else if (e.kind == sim::TraceKind::DmaRead && e.value != 8) {
      out.fromMemory += e.value;
    }
  }
  return out;
}

class DiskEndToEnd : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(DiskEndToEnd, RandomPatternWrittenComesBackAndLandsOnTheMedium) {
  const MatrixCase& c = GetParam();
  sim::AtaDiskConfig config = DriverBench::SmallDisk();
  config.lba = c.lba;
  config.removable = c.removable;
  // The 16-bit card's line stays wired with "noint": the driver simply claims no interrupt.
  DiskBench d(*c.build, OptionsOf(c), config, c.build->cardBus ? c.interrupts : true);
  ASSERT_TRUE(d.bench.found());
  // The buffers' pages are scattered: no two physically adjacent.
  d.placement = sim::PagePlacement::Scattered;

  // Requests of different lengths and places, the last one across a track and a head.
  struct Piece {
    uint32_t lba;
    ULONG sectors;
  };
  const Piece pieces[] = {{0, 1}, {5, 8}, {37, 3}, {1000, 64}, {60, 9}};
  uint32_t seed = 1;
  sim::Pc16Traffic before;
  for (const Piece& p : pieces) {
    SCOPED_TRACE(::testing::Message() << "lba " << p.lba << " sectors " << p.sectors);
    std::vector<uint8_t> pattern = RandomBytes(p.sectors * kSector, seed++);
    d.bench.machine.trace().clear();
    if (!c.build->cardBus) {
      before = d.bench.pc16Card().traffic();
    }
    ASSERT_EQ(d.WriteAt(p.lba, pattern), SRB_STATUS_SUCCESS);
    EXPECT_EQ(d.Medium(p.lba, pattern.size()), pattern);
    std::vector<uint8_t> back(pattern.size(), 0xEE);
    ASSERT_EQ(d.ReadAt(p.lba, back), SRB_STATUS_SUCCESS);
    EXPECT_EQ(back, pattern);
  }

  // The last write and read ran as the options say: their commands and the data path.
  const uint32_t base = d.bench.registerBase();
  const uint32_t data = c.build->cardBus ? base + kData : base;
  const uint32_t command = c.build->cardBus ? base + kCommand : base + kPc16Command;
  std::vector<uint32_t> commands = d.bench.machine.trace().writesTo(command);
  const bool dma = c.path.path == DataPath::Dma;
  const UCHAR read = dma ? kReadDma : c.multiple ? kReadMultiple : kReadSectors;
  const UCHAR write = dma ? kWriteDma : c.multiple ? kWriteMultiple : kWriteSectors;
  EXPECT_EQ(commands, (std::vector<uint32_t>{write, read}));
  constexpr uint64_t kMoved = 2 * 9 * kSector;  // the last write and read, every byte once
  if (c.build->cardBus) {
    size_t units = 0;
    for (const sim::TraceEntry& e : d.bench.machine.trace().entries()) {
      if (e.block && e.address == data) {
        EXPECT_EQ(e.width, c.path.path == DataPath::Port16 ? 2 : 4);
        units += e.value * e.width;
      }
    }
    // Every byte once, by the processor or by the engine.
    const bool engine = c.path.path == DataPath::Engine || dma;
    const EngineBytes moved = EngineMoves(d.bench.machine.trace());
    EXPECT_EQ(units, engine ? 0 : kMoved);
    EXPECT_EQ(moved.toMemory + moved.fromMemory, engine ? kMoved : 0);
  } else {
    const sim::Pc16Traffic& after = d.bench.pc16Card().traffic();
    const sim::Pc16Traffic moved = {after.port16 - before.port16, after.port32 - before.port32,
                                    after.window - before.window};
    EXPECT_EQ(moved, (sim::Pc16Traffic{c.path.path == DataPath::Port16 ? kMoved : 0,
                                       c.path.path == DataPath::Port32 ? kMoved : 0,
                                       c.path.path == DataPath::Window ? kMoved : 0}));
  }
  if (!c.interrupts) {
    EXPECT_TRUE(d.bench.port.interrupts().empty());
    EXPECT_FALSE(d.bench.port.timers().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, DiskEndToEnd, ::testing::ValuesIn(Matrix()), CaseName);

// ---- Logical geometry ---------------------------------------------------------------------------

struct GeometryCase {
  const char* name;
  uint16_t heads, sectors;  // reported by the disk
  bool translates16x63;     // the disk translates 16 x 63 from power-on
  bool removable;           // READ CAPACITY identifies the disk again before the writes
};

class DiskGeometry : public ::testing::TestWithParam<std::tuple<const Build*, GeometryCase>> {};

TEST_P(DiskGeometry, CylinderHeadSectorWritesBeyondTrackZeroLandOnTheirBlocks) {
  const auto& [build, c] = GetParam();
  sim::AtaDiskConfig config;
  config.cylinders = 100;
  config.heads = c.heads;
  config.sectorsPerTrack = c.sectors;
  config.lba = false;
  config.removable = c.removable;
  config.translates16x63 = c.translates16x63;
  DiskBench d(*build, build->cardBus ? "pio32" : "", config, true);
  ASSERT_TRUE(d.bench.found());
  if (c.removable) {
    sim::ScsiRequest capacity = sim::ScsiRequest::ReadCapacity(0);
    ASSERT_EQ(d.Run(capacity), SRB_STATUS_SUCCESS);
  }
  uint32_t seed = 40;
  for (uint32_t lba : {60u, 100u, 1000u, 5000u}) {
    SCOPED_TRACE(lba);
    const std::vector<uint8_t> pattern = RandomBytes(2 * kSector, seed++);
    ASSERT_EQ(d.WriteAt(lba, pattern), SRB_STATUS_SUCCESS);
    EXPECT_EQ(d.Medium(lba, pattern.size()), pattern);
    std::vector<uint8_t> back(pattern.size());
    ASSERT_EQ(d.ReadAt(lba, back), SRB_STATUS_SUCCESS);
    EXPECT_EQ(back, pattern);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllBuilds, DiskGeometry,
    ::testing::Combine(
        ::testing::ValuesIn(sim::kAllBuilds),
        ::testing::Values(GeometryCase{"SevenBy54TranslatingSixteenBy63", 7, 54, true, false},
                          GeometryCase{"RemovableSevenBy53", 7, 53, false, true},
                          GeometryCase{"RemovableFifteenBy53", 15, 53, false, true})),
    [](const ::testing::TestParamInfo<std::tuple<const Build*, GeometryCase>>& info) {
      return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
    });

// ---- A whole image ------------------------------------------------------------------------------

struct ImageCase {
  const Build* build;
  const char* options;  // "": the build's default transfer method
  bool window = false;  // every data byte goes through the 16-bit card's memory window
  bool engine = false;  // the CardBus card's engine moves the data (methods 3 and 4)
};

class DiskImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DiskImage, EightMebibytesInSixtyFourKibibyteRequestsComeOutIdentical) {
  constexpr ULONG kImageBytes = 8u << 20;
  constexpr ULONG kRequestSectors = 128;  // 64 KiB, the adapter's largest transfer
  sim::AtaDiskConfig config;
  config.cylinders = 16;
  config.heads = 16;
  config.sectorsPerTrack = 64;
  DiskBench d(*GetParam().build, GetParam().options, config, true);
  ASSERT_TRUE(d.bench.found());
  d.bench.machine.trace().enable(false);
  d.placement = sim::PagePlacement::Scattered;
  const std::vector<uint8_t> image = RandomBytes(kImageBytes, 2026);
  const ULONG chunk = kRequestSectors * kSector;
  for (ULONG offset = 0; offset < kImageBytes; offset += chunk) {
    std::vector<uint8_t> piece(image.begin() + offset, image.begin() + offset + chunk);
    ASSERT_EQ(d.WriteAt(offset / kSector, piece), SRB_STATUS_SUCCESS) << offset;
  }
  EXPECT_TRUE(d.Medium(0, kImageBytes) == image);
  std::vector<uint8_t> back;
  back.reserve(kImageBytes);
  for (ULONG offset = 0; offset < kImageBytes; offset += chunk) {
    std::vector<uint8_t> piece(chunk);
    ASSERT_EQ(d.ReadAt(offset / kSector, piece), SRB_STATUS_SUCCESS) << offset;
    back.insert(back.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(back == image);
  if (GetParam().window) {
    EXPECT_EQ(d.bench.pc16Card().traffic().window, 2ull * kImageBytes);
  }
  if (GetParam().build->cardBus) {
    // The first request runs by the processor while the interrupt delivery is not yet known.
    EXPECT_EQ(d.bench.card().engine().bytesMoved(),
              GetParam().engine ? 2 * uint64_t{kImageBytes} - chunk : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllBuilds, DiskImage,
    ::testing::Values(ImageCase{&test_support::kW9xCardBus, "pio32"},
                      ImageCase{&test_support::kNtCardBus, "pio32"},
                      ImageCase{&test_support::kW9xCardBus, "pio16"},
                      ImageCase{&test_support::kNtCardBus, "pio16"},
                      ImageCase{&test_support::kW9xCardBus, "", false, true},
                      ImageCase{&test_support::kNtCardBus, "", false, true},
                      ImageCase{&test_support::kW9xCardBus, "dmabm", false, true},
                      ImageCase{&test_support::kNtCardBus, "dmabm", false, true},
                      ImageCase{&test_support::kW9xPc16, "mmio", true},
                      ImageCase{&test_support::kW9xPc16, "pio"},
                      ImageCase{&test_support::kNtPc16, ""}),
    [](const ::testing::TestParamInfo<ImageCase>& info) {
      std::string options = info.param.options;
      return std::string(info.param.build->name) + "_" + (options.empty() ? "Default" : options);
    });

// ---- Buffers the engine cannot follow
// ------------------------------------------------------------

struct FallbackCase {
  const char* name;
  const Build* build;
  const char* options;
  ULONG offset;  // of the buffer from an 8-byte boundary of a page
  bool variant;  // a controller variant (device identifier not ending in 008)
  bool engine;   // the engine moves the data; otherwise the processor in 32-bit units
};

const FallbackCase kFallbackCases[] = {
    {"NtOddDma", &test_support::kNtCardBus, "dmabm", 1, false, false},
    {"NtOddEnginePio", &test_support::kNtCardBus, "piobm", 1, false, false},
    // "noalign": the port driver hands the Windows 9x build the odd buffer as it is.
    {"W9xOddDma", &test_support::kW9xCardBus, "dmabm noalign", 1, false, false},
    {"W9xOddEnginePio", &test_support::kW9xCardBus, "piobm noalign", 1, false, false},
    // Without it the build asks for 4-byte alignment, and gets an aligned copy of the buffer.
    {"W9xOddDmaAlignedByThePortDriver", &test_support::kW9xCardBus, "dmabm", 1, false, true},
    {"NtWordAlignedDma", &test_support::kNtCardBus, "dmabm", 2, false, false},
    {"NtWordAlignedEnginePio", &test_support::kNtCardBus, "piobm", 2, false, false},
    {"NtWordAlignedDmaOnAVariant", &test_support::kNtCardBus, "dmabm", 2, true, true},
    {"W9xWordAlignedDmaOnAVariant", &test_support::kW9xCardBus, "dmabm", 2, true, true},
    {"NtDwordAlignedDma", &test_support::kNtCardBus, "dmabm", 4, false, true},
    {"W9xDwordAlignedEnginePio", &test_support::kW9xCardBus, "piobm", 4, false, true},
    // Latency timer 4: the first run of 4092 bytes is not a whole number of 8 bytes.
    {"NtLatency4DwordAlignedDma", &test_support::kNtCardBus, "dmabm latm=4", 4, false, false},
    {"W9xLatency4DwordAlignedEnginePio", &test_support::kW9xCardBus, "piobm latm=4", 4, false,
     false},
    {"NtLatency4EightByteAlignedDma", &test_support::kNtCardBus, "dmabm latm=4", 8, false, true},
};

class DiskEngineFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DiskEngineFallback, DataArrivesWhoeverMovesIt) {
  const FallbackCase& c = GetParam();
  DiskBench d(*c.build, c.options, DriverBench::SmallDisk(), true, [&](sim::BenchSetup& s) {
    if (c.variant) {
      s.card.deviceId = 0x8007;
      s.pnpStart = true;  // Plug and Play offers the variant without matching the identifiers
    }
  });
  ASSERT_TRUE(d.bench.found());
  d.placement = sim::PagePlacement::Scattered;
  std::vector<uint8_t> warmUp(kSector);
  ASSERT_EQ(d.ReadAt(0, warmUp), SRB_STATUS_SUCCESS);  // interrupts are known to arrive now

  constexpr ULONG kBytes = 8 * kSector;
  // The buffer starts `offset` bytes past a page boundary, so that it covers three pages.
  std::vector<uint8_t> storage(kBytes + 3 * 4096);
  auto page = (reinterpret_cast<uintptr_t>(storage.data()) + 4095) & ~uintptr_t{4095};
  uint8_t* buffer = reinterpret_cast<uint8_t*>(page) + c.offset;
  const std::vector<uint8_t> pattern = RandomBytes(kBytes, 99);
  std::copy(pattern.begin(), pattern.end(), buffer);

  d.bench.machine.trace().clear();
  const uint64_t before = d.bench.card().engine().bytesMoved();
  sim::ScsiRequest w = sim::ScsiRequest::Write10(0, 200, 8, pattern);
  w.srb()->DataBuffer = buffer;
  ASSERT_EQ(d.Run(w), SRB_STATUS_SUCCESS);
  EXPECT_EQ(d.Medium(200, kBytes), pattern);
  std::fill(buffer, buffer + kBytes, 0xEE);
  sim::ScsiRequest r = sim::ScsiRequest::Read10(0, 200, 8, kSector);
  r.srb()->DataBuffer = buffer;
  ASSERT_EQ(d.Run(r), SRB_STATUS_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + kBytes), pattern);

  EXPECT_EQ(d.bench.card().engine().bytesMoved() - before, c.engine ? 2u * kBytes : 0u);
  size_t processorBytes = 0;
  for (const sim::TraceEntry& e : d.bench.machine.trace().entries()) {
    if (e.block && e.address == d.bench.registerBase() + kData) {
      EXPECT_EQ(e.width, 4u);  // method 0: 32-bit units
      processorBytes += e.value * e.width;
    }
  }
  EXPECT_EQ(processorBytes, c.engine ? 0u : 2u * kBytes);
}

INSTANTIATE_TEST_SUITE_P(CardBusBuilds, DiskEngineFallback, ::testing::ValuesIn(kFallbackCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Device errors through the engine
// ------------------------------------------------------------

struct EngineErrorCase {
  const char* name;
  const Build* build;
  const char* options;
  bool write;
};

const EngineErrorCase kEngineErrorCases[] = {
    {"NtDmaRead", &test_support::kNtCardBus, "dmabm", false},
    {"W9xDmaWrite", &test_support::kW9xCardBus, "dmabm", true},
    {"NtEnginePioRead", &test_support::kNtCardBus, "piobm", false},
    {"W9xEnginePioRead", &test_support::kW9xCardBus, "piobm", false},
    {"NtEnginePioWrite", &test_support::kNtCardBus, "piobm nomult", true},
};

class DiskEngineError : public ::testing::TestWithParam<EngineErrorCase> {};

TEST_P(DiskEngineError, ABadSectorEndsTheRequestWithAnErrorAndTheNextOneRuns) {
  const EngineErrorCase& c = GetParam();
  DiskBench d(*c.build, c.options, DriverBench::SmallDisk(), true);
  ASSERT_TRUE(d.bench.found());
  d.placement = sim::PagePlacement::Scattered;
  std::vector<uint8_t> warmUp(kSector);
  ASSERT_EQ(d.ReadAt(0, warmUp), SRB_STATUS_SUCCESS);
  d.disk->faults().badBlocks.push_back({103, 1, sim::BadBlockRange::Kind::Uncorrectable});

  std::vector<uint8_t> bytes = RandomBytes(16 * kSector, 3);
  const UCHAR status = c.write ? d.WriteAt(96, bytes) : d.ReadAt(96, bytes);
  EXPECT_NE(SRB_STATUS(status), SRB_STATUS_SUCCESS);
  EXPECT_NE(SRB_STATUS(status), SRB_STATUS_PENDING);
  EXPECT_TRUE(d.bench.port.interruptStorms().empty());
  EXPECT_TRUE(d.bench.port.timeOuts().empty());  // ended by the driver, not by a time-out

  // The engine is stopped and the next request through it runs as ever.
  const std::vector<uint8_t> pattern = RandomBytes(8 * kSector, 4);
  ASSERT_EQ(d.WriteAt(200, pattern), SRB_STATUS_SUCCESS);
  std::vector<uint8_t> back(pattern.size());
  ASSERT_EQ(d.ReadAt(200, back), SRB_STATUS_SUCCESS);
  EXPECT_EQ(back, pattern);
}

INSTANTIATE_TEST_SUITE_P(CardBusBuilds, DiskEngineError, ::testing::ValuesIn(kEngineErrorCases),
                         [](const ::testing::TestParamInfo<EngineErrorCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- A card pulled out during a transfer through the engine
// --------------------------------------

struct RemovalCase {
  const char* name;
  const Build* build;
  const char* options;
  sim::Micros after;  // the card leaves its slot this long after the request is handed in
};

class DiskEngineRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(DiskEngineRemoval, TheRequestEndsAndNoEntryRunsOnForEver) {
  const RemovalCase& c = GetParam();
  DiskBench d(*c.build, c.options, DriverBench::SmallDisk(), true);
  ASSERT_TRUE(d.bench.found());
  std::vector<uint8_t> warmUp(kSector);
  ASSERT_EQ(d.ReadAt(0, warmUp), SRB_STATUS_SUCCESS);
  // Pulled out while the 64 KiB read is under way.
  sim::Machine& machine = d.bench.machine;
  machine.clock().scheduleIn(c.after, [&machine] { machine.removeCard(); });
  sim::ScsiRequest r = sim::ScsiRequest::Read10(0, 0, 128, kSector);
  d.bench.port.submit(r.srb());
  const sim::Micros began = machine.clock().now();
  ASSERT_TRUE(d.bench.port.runUntilComplete(r.srb(), 60'000'000));
  EXPECT_NE(SRB_STATUS(r.block().SrbStatus), SRB_STATUS_SUCCESS);
  // Ended by the port driver's time-out and reset at the latest.
  EXPECT_LT(machine.clock().now() - began, sim::Micros{60'000'000});
}

INSTANTIATE_TEST_SUITE_P(
    CardBusBuilds, DiskEngineRemoval,
    ::testing::Values(RemovalCase{"NtDmaEarly", &test_support::kNtCardBus, "dmabm", 50},
                      RemovalCase{"W9xDmaLate", &test_support::kW9xCardBus, "dmabm", 3000},
                      RemovalCase{"NtEnginePio", &test_support::kNtCardBus, "piobm", 500},
                      RemovalCase{"W9xEnginePio", &test_support::kW9xCardBus, "piobm", 2000}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// ---- The register sequences of the engine
// --------------------------------------------------------

struct RegisterWrite {
  uint32_t offset;  // from the register block
  uint32_t value;
  bool operator==(const RegisterWrite&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RegisterWrite& w) {
  return out << std::hex << "[" << w.offset << "]=" << w.value;
}

// The driver's register writes of the last request, from HwStartIo to the end of the interrupt
// that completed it. PrdAddress writes are checked apart (their value is a physical address).
std::vector<RegisterWrite> LastRequestWrites(DriverBench& bench, std::vector<uint32_t>* tables) {
  const std::vector<sim::TraceEntry>& entries = bench.machine.trace().entries();
  size_t start = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == sim::TraceKind::Event &&
        entries[i].text.rfind("port driver: HwStartIo", 0) == 0) {
      start = i;
    }
  }
  std::vector<RegisterWrite> out;
  const uint32_t base = bench.registerBase();
  for (size_t i = start; i < entries.size(); ++i) {
    const sim::TraceEntry& e = entries[i];
    if (e.kind != sim::TraceKind::IoWrite || e.block || e.address < base ||
        e.address >= base + 0x20) {
      continue;
    }
    if (e.address == base + 0x08) {
      tables->push_back(e.value);
      out.push_back({0x08, 0});
    } else {
      out.push_back({e.address - base, e.value});
    }
  }
  return out;
}

TEST(DiskEngineSequence, DmaReadWritesTheRegistersInTheirOrder) {
  for (const Build* build : {&test_support::kW9xCardBus, &test_support::kNtCardBus}) {
    SCOPED_TRACE(build->name);
    DiskBench d(*build, "dmabm wait=1", DriverBench::SmallDisk(), true);
    ASSERT_TRUE(d.bench.found());
    std::vector<uint8_t> bytes(kSector);
    ASSERT_EQ(d.ReadAt(0, bytes), SRB_STATUS_SUCCESS);
    bytes.resize(8 * kSector);
    ASSERT_EQ(d.ReadAt(16, bytes), SRB_STATUS_SUCCESS);
    std::vector<uint32_t> tables;
    const std::vector<RegisterWrite> writes = LastRequestWrites(d.bench, &tables);
    const std::vector<RegisterWrite> expected = {
        {0x16, 0xE0},
        {0x16, 0xA0},  // the prologue's Device/Head test and the selection
        // The list loaded: DMA, armed with wait=1, the table and its one entry.
        {0x04, 0x01},
        {0x1D, 0x15},
        {0x08, 0},
        {0x0C, 8},
        {0x1F, 0x13},  // the timing of multiword DMA mode 2, unchanged
        {0x12, 8},
        {0x13, 16},
        {0x14, 0},
        {0x15, 0},
        {0x16, 0xE0},  // LBA 16, 8 sectors
        {0x04, 0x01},
        {0x1D, 0x17},
        {0x17, 0xC8},
        {0x1D, 0x1F},  // armed, READ DMA, started
        {0x01, 0x00},
        {0x01, 0x05},  // first interrupt: the position recorded only
        {0x01, 0x00},
        {0x1D, 0x13},  // second: unchanged, the start bit cleared
        {0x02, 0xBA},  // completion closes the data port
        {0x01, 0x05},
    };
    EXPECT_EQ(writes, expected);
    // The table is the request's list, fetched by the engine from there.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(d.bench.machine.trace().at(sim::TraceKind::DmaRead, tables[0]).size(), 1u);
  }
}

TEST(DiskEngineSequence, EnginePioWriteHandsEachBlockToTheEngine) {
  for (const Build* build : {&test_support::kW9xCardBus, &test_support::kNtCardBus}) {
    SCOPED_TRACE(build->name);
    DiskBench d(*build, "piobm nomult", DriverBench::SmallDisk(), true);
    ASSERT_TRUE(d.bench.found());
    std::vector<uint8_t> warmUp(kSector);
    ASSERT_EQ(d.ReadAt(0, warmUp), SRB_STATUS_SUCCESS);
    ASSERT_EQ(d.WriteAt(16, RandomBytes(2 * kSector, 5)), SRB_STATUS_SUCCESS);
    std::vector<uint32_t> tables;
    const std::vector<RegisterWrite> writes = LastRequestWrites(d.bench, &tables);
    const std::vector<RegisterWrite> block = {{0x02, 0xBB}, {0x04, 0x00}, {0x1D, 0x05},
                                              {0x08, 0},    {0x0C, 8},    {0x1D, 0x0D}};
    std::vector<RegisterWrite> expected = {
        {0x16, 0xE0}, {0x16, 0xA0}, {0x1F, 0x13},  // PIO mode 4 timing, unchanged for the engine
        {0x12, 2},    {0x13, 16},   {0x14, 0},
        {0x15, 0},    {0x16, 0xE0}, {0x17, 0x30},  // WRITE SECTORS
    };
    // The first block right after the disk asks for it.
    expected.insert(expected.end(), block.begin(), block.end());
    // The engine's event with the disk's request for the second block: the position first,
    // then the stop, the data port opened for the engine and the second block.
    expected.insert(expected.end(), {{0x01, 0x00}, {0x01, 0x05}, {0x01, 0x00}, {0x1D, 0x01}});
    expected.push_back({0x02, 0xBB});
    expected.insert(expected.end(), block.begin(), block.end());
    expected.push_back({0x01, 0x05});
    // The event of the last block with the disk's completion.
    expected.insert(
        expected.end(),
        {{0x01, 0x00}, {0x01, 0x05}, {0x01, 0x00}, {0x1D, 0x01}, {0x02, 0xBA}, {0x01, 0x05}});
    EXPECT_EQ(writes, expected);
    // Both blocks go through the block table of the uncached buffer.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], tables[1]);
  }
}

// ---- A card pulled out
// ---------------------------------------------------------------------------

class CardRemoved : public ::testing::TestWithParam<const Build*> {};

TEST_P(CardRemoved, RequestsEndAndNothingWaitsForEver) {
  DiskBench d(*GetParam(), "", DriverBench::SmallDisk(), true);
  ASSERT_TRUE(d.bench.found());
  std::vector<uint8_t> pattern = RandomBytes(16 * kSector, 77);
  ASSERT_EQ(d.WriteAt(0, pattern), SRB_STATUS_SUCCESS);
  d.bench.machine.removeCard();
  std::vector<uint8_t> back(pattern.size());
  const UCHAR read = d.ReadAt(0, back);
  EXPECT_NE(read, SRB_STATUS_SUCCESS);
  const UCHAR write = d.WriteAt(0, pattern);
  EXPECT_NE(write, SRB_STATUS_SUCCESS);
}

TEST_P(CardRemoved, InTheMiddleOfAReadTheRequestStillEnds) {
  DiskBench d(*GetParam(), "", DriverBench::SmallDisk(), true);
  ASSERT_TRUE(d.bench.found());
  std::vector<uint8_t> back(64 * kSector);
  sim::Machine& machine = d.bench.machine;
  sim::Micros removedAt = 0;
  machine.clock().scheduleIn(200, [&] {
    machine.removeCard();
    removedAt = machine.clock().now();
  });
  EXPECT_NE(d.ReadAt(0, back), SRB_STATUS_SUCCESS);  // completed, and not as a success
  ASSERT_NE(removedAt, 0u);
  EXPECT_GT(d.bench.port.completions().back().time, removedAt);  // the card went mid-request
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, CardRemoved, ::testing::ValuesIn(sim::kAllBuilds),
                         [](const ::testing::TestParamInfo<const Build*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace pellix
