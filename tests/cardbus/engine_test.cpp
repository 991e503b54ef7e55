// The driver's side of the bus-master engine in both CardBus builds: the request's PRD list built
// from the physical runs the port driver reports, the buffers that send a request back to
// programmed I/O, the method-4 blocks copied into the block table, and the progress check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/driver_machine.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {
namespace {

using sim::PagePlacement;
using sim::TraceKind;

constexpr uint32_t kEngineSelectPort = kCardBusRegisters + 0x04;
constexpr uint32_t kPrdAddressPort = kCardBusRegisters + 0x08;
constexpr uint32_t kPrdLengthPort = kCardBusRegisters + 0x0C;
constexpr uint32_t kEngineControlPort = kCardBusRegisters + 0x1D;
constexpr uint32_t kControlRegisterPort = kCardBusRegisters + 0x02;
constexpr ULONG kPage = 4096;
constexpr UCHAR kImage = 0xB0;  // ControlImage with no options

// Host memory for buffers at a chosen offset from a page boundary.
class PageArena {
 public:
  // Filled with a pattern, so that a write into it shows and nothing in it is left undefined.
  explicit PageArena(size_t pages)
      : block_(static_cast<uint8_t*>(std::aligned_alloc(kPage, pages * kPage))) {
    std::memset(block_, 0xA5, pages * kPage);
  }
  ~PageArena() { std::free(block_); }
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;
  uint8_t* at(size_t offset) { return block_ + offset; }

 private:
  uint8_t* block_;
};

class EngineList : public ::testing::Test {
 protected:
  void SetUp() override {
    a = &m.Start();
    a->CurrentLun = &lun;
    a->ControlImage = kImage;
    a->LatencyTimer = 32;
    m.machine.trace().clear();
  }

  // A request of `length` bytes at page offset `offset` of the data arena, its pages placed as
  // `placement` says, and its SrbExtension `misalign` bytes past a 4-byte boundary.
  void Prepare(ULONG offset, ULONG length, PagePlacement placement, UCHAR method,
               ULONG misalign = 0, ULONG direction = SRB_FLAGS_DATA_IN) {
    // A request before this one gives its pages back.
    if (srb.DataBuffer != nullptr) {
      m.port.physicalPages().release(srb.DataBuffer);
      m.port.physicalPages().release(srbExtension);
    }
    uint8_t* buffer = data.at(offset);
    ASSERT_TRUE(m.port.physicalPages().place(buffer, length, placement));
    srbExtension = extensionArena.at(16 + misalign);
    ASSERT_TRUE(
        m.port.physicalPages().place(srbExtension, kSrbExtensionSize, PagePlacement::Contiguous));
    srb = SCSI_REQUEST_BLOCK{};
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.SrbFlags = direction;
    srb.DataBuffer = buffer;
    srb.DataTransferLength = length;
    srb.SrbExtension = srbExtension;
    a->CurrentSrb = &srb;
    a->DataPointer = buffer;
    a->WordsLeft = length / 2;
    lun.TransferMethod = method;
  }
  // The list as BuildPrdList left it.
  std::vector<PrdEntry> List(size_t n) const {
    const auto* entries = reinterpret_cast<const PrdEntry*>(lun.SgList);
    return std::vector<PrdEntry>(entries, entries + n);
  }
  uint32_t Physical(const void* host) {
    uint32_t physical = 0;
    uint32_t run = 0;
    EXPECT_TRUE(m.port.physicalPages().translate(host, &physical, &run));
    return physical;
  }
  std::vector<uint32_t> WritesTo(uint32_t port) { return m.machine.trace().writesTo(port); }
  void SetVariant(UCHAR variant) {
#if PELLIX_HOST_NT
    a->ControllerVariant = variant;
#else
    (void)variant;
#endif
  }

  DriverMachine m;
  sim::PortDriver::Scope active{m.port};
  AdapterExtension* a = nullptr;
  LunExtension lun{};
  PageArena data{40};
  PageArena extensionArena{1};
  uint8_t* srbExtension = nullptr;
  SCSI_REQUEST_BLOCK srb{};
};

PELLIX_BUILD_TEST_F(EngineList, OnePageBufferIsOneEntryWithTheEndBitForDma) {
  Prepare(0, kPage, PagePlacement::Scattered, kMethodBusMasterDma);
  BuildPrdList(*a, &srb);
  EXPECT_EQ(lun.TransferMethod, kMethodBusMasterDma);
  ASSERT_EQ(lun.SgList, srbExtension);  // the area starts on a 4-byte boundary
  const std::vector<PrdEntry> list = List(1);
  EXPECT_EQ(list[0].Address, Physical(data.at(0)));
  EXPECT_EQ(list[0].Count, 0x80001000u);
  EXPECT_EQ(lun.SgListPhysical, Physical(srbExtension));
  EXPECT_EQ(lun.SgNextEntry, 0u);
  // The engine is loaded for DMA, not started.
  EXPECT_EQ(WritesTo(kEngineSelectPort), (std::vector<uint32_t>{0x01}));
  EXPECT_EQ(WritesTo(kEngineControlPort), (std::vector<uint32_t>{0x05}));
  EXPECT_EQ(WritesTo(kPrdAddressPort), (std::vector<uint32_t>{lun.SgListPhysical}));
  EXPECT_EQ(WritesTo(kPrdLengthPort), (std::vector<uint32_t>{8}));
}

PELLIX_BUILD_TEST_F(EngineList, EnginePioListHasNoEndBitAndLoadsNothing) {
  Prepare(0, kPage, PagePlacement::Scattered, kMethodEnginePio);
  BuildPrdList(*a, &srb);
  EXPECT_EQ(lun.TransferMethod, kMethodEnginePio);
  EXPECT_EQ(List(1)[0].Count, 0x1000u);
  EXPECT_TRUE(WritesTo(kEngineControlPort).empty());
  EXPECT_TRUE(WritesTo(kPrdAddressPort).empty());
}

PELLIX_BUILD_TEST_F(EngineList, SixtyFourKibibytesScatteredFromHalfAKibibyteIntoAPage) {
  a->WaitStates = 0x20;
  Prepare(512, 65536, PagePlacement::Scattered, kMethodBusMasterDma);
  BuildPrdList(*a, &srb);
  ASSERT_EQ(lun.TransferMethod, kMethodBusMasterDma);
  const std::vector<PrdEntry> list = List(17);
  EXPECT_EQ(list[0].Count, 3584u);
  EXPECT_EQ(list[0].Address, Physical(data.at(512)));
  for (size_t i = 1; i < 16; ++i) {
    EXPECT_EQ(list[i].Count, 4096u) << i;
    EXPECT_EQ(list[i].Address, Physical(data.at(i * kPage))) << i;
    EXPECT_NE(list[i].Address, list[i - 1].Address + (list[i - 1].Count & 0x7FFFFFFF)) << i;
  }
  EXPECT_EQ(list[16].Count, 0x80000000u | 512u);
  EXPECT_EQ(WritesTo(kPrdLengthPort), (std::vector<uint32_t>{17 * 8}));
  EXPECT_EQ(WritesTo(kEngineControlPort), (std::vector<uint32_t>{0x25}));  // wait=2
}

PELLIX_BUILD_TEST_F(EngineList, ContiguousPagesAreOneRun) {
  Prepare(512, 65536, PagePlacement::Contiguous, kMethodBusMasterDma);
  BuildPrdList(*a, &srb);
  ASSERT_EQ(lun.TransferMethod, kMethodBusMasterDma);
  EXPECT_EQ(List(1)[0].Count, 0x80010000u);
  EXPECT_EQ(WritesTo(kPrdLengthPort), (std::vector<uint32_t>{8}));
}

struct AddressCase {
  const char* name;
  ULONG offset;    // of the buffer from a page boundary
  UCHAR variant;   // ControllerVariant (Windows NT build)
  bool keptOnNt;   // the request keeps its method in the Windows NT build
  bool keptOnW9x;  // and in the Windows 9x build
};

const AddressCase kAddressCases[] = {
    {"odd address", 0x101, 0, false, false},
    {"odd address, variant controller", 0x101, 1, false, false},
    {"4k+2 on the standard controller", 0x102, 0, false, true},
    {"4k+2 on a variant controller", 0x102, 1, true, true},
    {"a multiple of 4", 0x104, 0, true, true},
};

PELLIX_BUILD_TEST_F(EngineList, BufferAddressesTheEngineCannotFollowGoBackToProcessorIo) {
  for (const AddressCase& c : kAddressCases) {
    for (UCHAR method : {kMethodBusMasterDma, kMethodEnginePio}) {
      SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
      Prepare(c.offset, 2048, PagePlacement::Scattered, method);
      SetVariant(c.variant);
      m.machine.trace().clear();
      BuildPrdList(*a, &srb);
      const bool kept = kHostNt ? c.keptOnNt : c.keptOnW9x;
      EXPECT_EQ(lun.TransferMethod, kept ? method : kMethodPio32);
      // A lowered request leaves the engine's registers alone.
      if (!kept) {
        EXPECT_TRUE(WritesTo(kPrdAddressPort).empty());
      }
    }
  }
}

struct RunCase {
  const char* name;
  UCHAR latencyTimer;
  ULONG offset;
  ULONG length;
  PagePlacement placement;
  bool kept;
};

const RunCase kRunCases[] = {
    // 8k+4: the first run of 4092 bytes is a whole number of words but not of 8 bytes.
    {"latency 4, 8k+4, scattered", 4, 0x204, 3 * kPage, PagePlacement::Scattered, false},
    {"latency 32, 8k+4, scattered", 32, 0x204, 3 * kPage, PagePlacement::Scattered, true},
    {"latency 4, 8k, every run whole 8-byte units", 4, 0x200, 3 * kPage, PagePlacement::Scattered,
     true},
    // The rule is about runs: one run of a whole number of 8-byte units passes at 8k+4.
    {"latency 4, 8k+4, one run", 4, 0x204, 3 * kPage, PagePlacement::Contiguous, true},
    {"latency 4, 8k, a last run of 8k+4 bytes", 4, 0x200, 3 * kPage - 4, PagePlacement::Scattered,
     false},
};

PELLIX_BUILD_TEST_F(EngineList, ShortLatencyTimerWantsRunsOfWholeEightByteUnits) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    a->LatencyTimer = c.latencyTimer;
    Prepare(c.offset, c.length, c.placement, kMethodBusMasterDma);
    BuildPrdList(*a, &srb);
    EXPECT_EQ(lun.TransferMethod, c.kept ? kMethodBusMasterDma : kMethodPio32);
  }
}

struct RoomCase {
  const char* name;
  ULONG misalign;  // of the SrbExtension past a 4-byte boundary
  ULONG runs;      // physical runs of the buffer
  UCHAR method;
  bool kept;
};

const RoomCase kRoomCases[] = {
    {"19 runs, list from the area's start, DMA", 0, 19, kMethodBusMasterDma, true},
    {"19 runs, list from a later boundary", 2, 19, kMethodBusMasterDma, false},
    {"18 runs, list from a later boundary", 2, 18, kMethodBusMasterDma, true},
    {"19 runs through the 18-entry block table", 0, 19, kMethodEnginePio, false},
    {"18 runs through the block table", 0, 18, kMethodEnginePio, true},
    {"20 runs", 0, 20, kMethodBusMasterDma, false},
};

PELLIX_BUILD_TEST_F(EngineList, MoreRunsThanTheListHoldsGoBackToProcessorIo) {
  for (const RoomCase& c : kRoomCases) {
    SCOPED_TRACE(c.name);
    // From 512 bytes into a page: `runs` scattered pages hold (runs - 1) pages of data.
    Prepare(512, (c.runs - 1) * kPage, PagePlacement::Scattered, c.method, c.misalign);
    // The area past the list is the port driver's; nothing may be written there.
    uint8_t* end = srbExtension + kSrbExtensionSize;
    std::vector<uint8_t> guard(end, end + 16);
    BuildPrdList(*a, &srb);
    EXPECT_EQ(lun.TransferMethod, c.kept ? c.method : kMethodPio32);
    EXPECT_EQ(std::vector<uint8_t>(end, end + 16), guard);
  }
}

PELLIX_BUILD_TEST_F(EngineList, EnginePioBlocksConsumeTheListInPlace) {
  // Two runs of 1536 and 2560 bytes; blocks of 512 words.
  Prepare(kPage - 1536, 4096, PagePlacement::Scattered, kMethodEnginePio);
  BuildPrdList(*a, &srb);
  ASSERT_EQ(lun.TransferMethod, kMethodEnginePio);
  const std::vector<PrdEntry> before = List(2);
  ASSERT_EQ(before[0].Count, 1536u);
  ASSERT_EQ(before[1].Count, 2560u);
  const auto* table = reinterpret_cast<const PrdEntry*>(a->UncachedBuffer + kBlockTableOffset);
  PUCHAR start = a->DataPointer;

  m.machine.trace().clear();
  StartBlockIn(*a, 512);
  EXPECT_EQ(table[0].Address, before[0].Address);
  EXPECT_EQ(table[0].Count, 0x80000000u | 1024u);
  EXPECT_EQ(List(1)[0].Address, before[0].Address + 1024);
  EXPECT_EQ(List(1)[0].Count, 512u);
  EXPECT_EQ(lun.SgNextEntry, 0u);
  EXPECT_EQ(a->WordsLeft, 2048u - 512u);
  EXPECT_EQ(a->DataPointer, start + 1024);
  EXPECT_EQ(a->DmaProgress, kDmaProgressStarted);
  // The block is handed over: data port open, PIO through the engine, armed, table, started.
  EXPECT_EQ(WritesTo(kControlRegisterPort), (std::vector<uint32_t>{kImage | 0x03}));
  EXPECT_EQ(WritesTo(kEngineSelectPort), (std::vector<uint32_t>{0x00}));
  EXPECT_EQ(WritesTo(kEngineControlPort), (std::vector<uint32_t>{0x07, 0x0F}));
  EXPECT_EQ(WritesTo(kPrdAddressPort), (std::vector<uint32_t>{a->PrdTablePhysical}));
  EXPECT_EQ(WritesTo(kPrdLengthPort), (std::vector<uint32_t>{8}));

  a->DmaProgress = 5;
  m.machine.trace().clear();
  StartBlockOut(*a, 512);
  EXPECT_EQ(table[0].Address, before[0].Address + 1024);
  EXPECT_EQ(table[0].Count, 512u);
  EXPECT_EQ(table[1].Address, before[1].Address);
  EXPECT_EQ(table[1].Count, 0x80000000u | 512u);
  EXPECT_EQ(lun.SgNextEntry, 1u);
  EXPECT_EQ(List(2)[1].Address, before[1].Address + 512);
  EXPECT_EQ(List(2)[1].Count, 2048u);
  EXPECT_EQ(a->DmaProgress, kDmaProgressStarted);
  EXPECT_EQ(WritesTo(kEngineControlPort), (std::vector<uint32_t>{0x05, 0x0D}));  // to the device
  EXPECT_EQ(WritesTo(kPrdLengthPort), (std::vector<uint32_t>{16}));
}

// ---- The progress check ------------------------------------------------------------------------

PELLIX_BUILD_TEST_F(EngineList, ProgressCheckLeavesAnEngineThatWasNotStarted) {
  EXPECT_FALSE(CheckEngineProgress(*a));
  EXPECT_TRUE(WritesTo(kEngineControlPort).empty());
}

PELLIX_BUILD_TEST_F(EngineList, ProgressCheckOnARemovedCardEndsAtOnce) {
  m.machine.removeCard();
  const sim::Micros before = m.machine.clock().now();
  EXPECT_FALSE(CheckEngineProgress(*a));
  EXPECT_EQ(m.machine.clock().now(), before);
  EXPECT_TRUE(WritesTo(kEngineControlPort).empty());
}

PELLIX_BUILD_TEST_F(EngineList, ProgressCheckClaimsTheFirstLookAndStopsOnTheUnchangedOne) {
  // A DMA read of one sector on a list of one entry, the engine left to finish.
  sim::AtaDisk* disk = m.AttachDisk(0);
  (void)disk;
  m.Settle();
  Prepare(0, 512, PagePlacement::Scattered, kMethodBusMasterDma);
  BuildPrdList(*a, &srb);
  const TaskFile tf = TaskFileOf(*a);
  ScsiPortWritePortUchar(tf.SectorCount(), 1);
  ScsiPortWritePortUchar(tf.DeviceHead(), 0xE0);
  ASSERT_TRUE(StartDmaCommand(*a, 0xC8, true));
  EXPECT_EQ(a->DmaProgress, kDmaProgressStarted);
  m.machine.clock().advance(100000);
  m.machine.trace().clear();
  EXPECT_TRUE(CheckEngineProgress(*a));  // the position moved from the start's marker
  EXPECT_EQ(a->DmaProgress, 8u);         // one entry further
  EXPECT_TRUE(WritesTo(kEngineControlPort).empty());
  EXPECT_FALSE(CheckEngineProgress(*a));  // unchanged: the engine is stopped
  // What it read back (bit 2 now the idle busy flag) without the start bit.
  EXPECT_EQ(WritesTo(kEngineControlPort), (std::vector<uint32_t>{0x03}));
}

PELLIX_BUILD_TEST_F(EngineList, ProgressCheckWaitsForTheSegmentInFlight) {
  // A DMA read of 64 KiB in one segment: the check made while the engine moves it waits until
  // the busy bit clears, then finds the position one entry further.
  m.AttachDisk(0);
  m.Settle();
  Prepare(0, 65536, PagePlacement::Contiguous, kMethodBusMasterDma);
  BuildPrdList(*a, &srb);
  ASSERT_EQ(lun.TransferMethod, kMethodBusMasterDma);
  const TaskFile tf = TaskFileOf(*a);
  ScsiPortWritePortUchar(tf.SectorCount(), 128);
  ScsiPortWritePortUchar(tf.DeviceHead(), 0xE0);
  ASSERT_TRUE(StartDmaCommand(*a, 0xC8, true));
  sim::Clock& clock = m.machine.clock();
  const sim::Micros deadline = clock.now() + 1'000'000;
  while ((ScsiPortReadPortUchar(ControllerOf(*a).EngineControl()) & kEngineControlBusy) == 0 &&
         clock.now() < deadline) {
    ScsiPortStallExecution(1);
  }
  ASSERT_LT(clock.now(), deadline) << "the engine never moved its segment";
  const sim::Micros before = clock.now();
  EXPECT_TRUE(CheckEngineProgress(*a));
  EXPECT_GT(clock.now(), before);  // it waited
  EXPECT_EQ(ScsiPortReadPortUchar(ControllerOf(*a).EngineControl()) & kEngineControlBusy, 0);
  EXPECT_EQ(a->DmaProgress, 8u);
}

}  // namespace
}  // namespace pellix::PELLIX_BUILD_NAMESPACE
