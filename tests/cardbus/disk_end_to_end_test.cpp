// An ATA disk through the whole driver of both CardBus builds: the card on the simulated machine,
// DriverEntry, HwFindAdapter and HwInitialize, then SCSI writes and reads handed to HwStartIo and
// carried on by the interrupt path or the polling timer. What comes back must be what went in,
// and the disk's medium must hold it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/block_store.h"
#include "tests/support/cardbus_bench.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::CardBusBench;
using test_support::CardBusSetup;
using test_support::CardBusSetupWith;

constexpr ULONG kSector = 512;
constexpr UCHAR kReadSectors = 0x20;
constexpr UCHAR kReadMultiple = 0xC4;
constexpr UCHAR kWriteSectors = 0x30;
constexpr UCHAR kWriteMultiple = 0xC5;
constexpr UCHAR kReadDma = 0xC8;
constexpr UCHAR kWriteDma = 0xCA;
constexpr uint32_t kData = 0x10;     // data register, from the register block
constexpr uint32_t kCommand = 0x17;  // Status / Command

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(random());
  }
  return out;
}

// The driver of one build on a machine with one disk, started and found.
class DiskBench {
 public:
  DiskBench(const Build& build, std::string options, sim::AtaDiskConfig disk, bool interrupts,
            const std::function<void(CardBusSetup&)>& adjust = {})
      : bench(build, CardBusSetupWith([&](CardBusSetup& s) {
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
  ~DiskBench() {
    for (const std::string& fault : bench.port.faults()) {
      ADD_FAILURE() << "port driver: " << fault;
    }
  }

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
    bytes = r.data();
    return status;
  }
  static uint16_t Sectors(const std::vector<uint8_t>& bytes) {
    return static_cast<uint16_t>(bytes.size() / kSector);
  }
  std::vector<uint8_t> Medium(uint32_t lba, size_t bytes) const {
    return std::vector<uint8_t>(medium->data() + uint64_t{lba} * kSector,
                                medium->data() + uint64_t{lba} * kSector + bytes);
  }

  CardBusBench bench;
  std::optional<sim::PagePlacement> placement;  // of the data buffers; default: the port's
  sim::AtaDisk* disk = nullptr;
  sim::MemoryStore* medium = nullptr;
};

// ---- The matrix ---------------------------------------------------------------------------------

// The transfer methods the option string chooses.
enum class Method : uint8_t { Pio32, Pio16, EnginePio, Dma };

struct MethodRow {
  Method method;
  const char* option;
  const char* name;
  unsigned processorUnit;  // bytes per processor data-register access; 0: the engine moves all
};

constexpr MethodRow kMethods[] = {
    {Method::Pio32, "pio32", "Pio32", 4},
    {Method::Pio16, "pio16", "Pio16", 2},
    {Method::EnginePio, "piobm", "EnginePio", 0},
    {Method::Dma, "dmabm", "Dma", 0},
};

struct MatrixCase {
  const Build* build;
  const MethodRow* method;
  bool multiple;    // READ/WRITE MULTIPLE, else "nomult"
  bool interrupts;  // the card's interrupt reaches the driver, else polling
  bool removable;
  bool lba;  // LBA addressing, else CHS
};

std::string CaseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  const MatrixCase& c = info.param;
  std::string name = c.build->name;
  name += std::string("_") + c.method->name;
  name += c.multiple ? "_Multiple" : "_Single";
  name += c.interrupts ? "_Interrupts" : "_Polled";
  name += c.removable ? "_Removable" : "_Fixed";
  name += c.lba ? "_Lba" : "_Chs";
  return name;
}

std::vector<MatrixCase> Matrix() {
  std::vector<MatrixCase> out;
  for (const Build* build : {&test_support::kW9xCardBus, &test_support::kNtCardBus}) {
    for (const MethodRow& method : kMethods) {
      for (int bits = 0; bits < 16; ++bits) {
        out.push_back(
            {build, &method, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
      }
    }
  }
  return out;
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
  sim::AtaDiskConfig config = CardBusBench::SmallDisk();
  config.lba = c.lba;
  config.removable = c.removable;
  std::string options = c.method->option;
  if (!c.multiple) {
    options += ",nomult";
  }
  DiskBench d(*c.build, options, config, c.interrupts);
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
  for (const Piece& p : pieces) {
    SCOPED_TRACE(::testing::Message() << "lba " << p.lba << " sectors " << p.sectors);
    std::vector<uint8_t> pattern = RandomBytes(p.sectors * kSector, seed++);
    d.bench.machine.trace().clear();
    ASSERT_EQ(d.WriteAt(p.lba, pattern), SRB_STATUS_SUCCESS);
    EXPECT_EQ(d.Medium(p.lba, pattern.size()), pattern);
    std::vector<uint8_t> back(pattern.size(), 0xEE);
    ASSERT_EQ(d.ReadAt(p.lba, back), SRB_STATUS_SUCCESS);
    EXPECT_EQ(back, pattern);
  }

  // The last write and read ran as the options say: their commands, and who moved the data.
  const uint32_t base = d.bench.registerBase();
  std::vector<uint32_t> commands = d.bench.machine.trace().writesTo(base + kCommand);
  UCHAR read = c.multiple ? kReadMultiple : kReadSectors;
  UCHAR write = c.multiple ? kWriteMultiple : kWriteSectors;
  if (c.method->method == Method::Dma) {
    read = kReadDma;
    write = kWriteDma;
  }
  EXPECT_EQ(commands, (std::vector<uint32_t>{write, read}));
  size_t units = 0;
  for (const sim::TraceEntry& e : d.bench.machine.trace().entries()) {
    if (e.block && e.address == base + kData) {
      EXPECT_EQ(e.width, c.method->processorUnit);
      units += e.value * e.width;
    }
  }
  const EngineBytes engine = EngineMoves(d.bench.machine.trace());
  const size_t bytes = 9 * kSector;
  if (c.method->processorUnit != 0) {
    EXPECT_EQ(units, 2 * bytes);  // every byte once, by the processor
    EXPECT_EQ(engine.toMemory, 0u);
  } else {
    EXPECT_EQ(units, 0u);  // every byte once, by the engine
    EXPECT_EQ(engine.toMemory, bytes);
    EXPECT_EQ(engine.fromMemory, bytes);
  }
  if (!c.interrupts) {
    EXPECT_TRUE(d.bench.port.interrupts().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(CardBusBuilds, DiskEndToEnd, ::testing::ValuesIn(Matrix()), CaseName);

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
  DiskBench d(*build, "pio32", config, true);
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
    CardBusBuilds, DiskGeometry,
    ::testing::Combine(
        ::testing::Values(&test_support::kW9xCardBus, &test_support::kNtCardBus),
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
  bool engine;          // the engine moves the data (methods 3 and 4)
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
  // The first request runs by the processor while the interrupt delivery is not yet known.
  const uint64_t engineBytes = d.bench.card().engine().bytesMoved();
  EXPECT_EQ(engineBytes, GetParam().engine ? 2 * uint64_t{kImageBytes} - chunk : 0u);
}

INSTANTIATE_TEST_SUITE_P(CardBusBuilds, DiskImage,
                         ::testing::Values(ImageCase{&test_support::kW9xCardBus, "pio32", false},
                                           ImageCase{&test_support::kNtCardBus, "pio32", false},
                                           ImageCase{&test_support::kW9xCardBus, "pio16", false},
                                           ImageCase{&test_support::kNtCardBus, "pio16", false},
                                           ImageCase{&test_support::kW9xCardBus, "", true},
                                           ImageCase{&test_support::kNtCardBus, "", true},
                                           ImageCase{&test_support::kW9xCardBus, "dmabm", true},
                                           ImageCase{&test_support::kNtCardBus, "dmabm", true}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           std::string options = info.param.options;
                           return std::string(info.param.build->name) + "_" +
                                  (options.empty() ? "Default" : options);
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
    {"W9xOddDma", &test_support::kW9xCardBus, "dmabm", 1, false, false},
    {"W9xOddEnginePio", &test_support::kW9xCardBus, "piobm", 1, false, false},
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
  DiskBench d(*c.build, c.options, CardBusBench::SmallDisk(), true, [&](CardBusSetup& s) {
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
std::vector<RegisterWrite> LastRequestWrites(CardBusBench& bench, std::vector<uint32_t>* tables) {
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
    DiskBench d(*build, "dmabm wait=1", CardBusBench::SmallDisk(), true);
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
    DiskBench d(*build, "piobm nomult", CardBusBench::SmallDisk(), true);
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

}  // namespace
}  // namespace pellix
