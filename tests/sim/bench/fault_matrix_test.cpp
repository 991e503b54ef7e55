// What a user meets when the hardware misbehaves, over every build that starts on the bench ×
// transfer method × operation × fault the models offer. One table, one checking routine: each
// request ends with a defined SRB status within a bounded virtual time (and no driver entry runs
// on without end), the port driver sees no broken rule, a read or write reported successful moved
// exactly the medium's bytes, the medium changes only inside the blocks of a write (and wholly
// when the write is reported done), a bad block is never reported read or written, and once the
// fault is gone a request to the healthy device works again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "tests/support/builds.h"
#include "tests/support/port_faults.h"
#include "tests/support/random_bytes.h"

namespace pellix {
namespace {

using test_support::Build;
using test_support::RandomBytes;

constexpr ULONG kSector = 512;
constexpr ULONG kCdBlock = 2048;
constexpr uint32_t kDiskLba = 40;            // the blocks the disk operations address
constexpr uint16_t kDiskBlocks = 16;         // more than one READ/WRITE MULTIPLE block
constexpr uint32_t kCdLba = 3;               // the blocks the packet read addresses
constexpr uint16_t kCdBlocks = 4;            //
constexpr sim::Micros kBound = 300'000'000;  // virtual time a request may take at most
constexpr UCHAR kDiskTarget = 0;
constexpr UCHAR kCdTarget = 1;

// ---- The table ----------------------------------------------------------------------------------

struct Method {
  const char* options;
  const char* name;
};

// Every transfer method of each build and the options that choose it, with the devices' data
// phases polled ("poll0", "poll1": every block in one call, the interrupt masked) and, in the
// 16-bit builds, requests completed by the polling timer ("noint").
std::vector<Method> MethodsOf(const Build& build) {
  if (build.cardBus) {
    return {{"pio32", "Pio32"},
            {"pio16", "Pio16"},
            {"dmabm", "Dma"},
            {"piobm", "EnginePio"},
            {"pio32 poll0 poll1", "Pio32Polled"}};
  }
  if (build.hostNt) {
    return {
        {"", "Ports"}, {"pio", "Pio"}, {"poll0 poll1", "PortsPolled"}, {"noint", "NoInterrupt"}};
  }
  return {{"", "Ports"},
          {"pio", "Pio"},
          {"mmio", "Mmio"},
          {"poll0 poll1", "PortsPolled"},
          {"noint", "NoInterrupt"}};
}

enum class Operation { Read, Write, Verify, Inquiry, Capacity, PacketRead, TestUnitReady };

struct OperationInfo {
  Operation op;
  const char* name;
  UCHAR target;
};
constexpr OperationInfo kOperations[] = {
    {Operation::Read, "Read", kDiskTarget},
    {Operation::Write, "Write", kDiskTarget},
    {Operation::Verify, "Verify", kDiskTarget},
    {Operation::Inquiry, "Inquiry", kDiskTarget},
    {Operation::Capacity, "Capacity", kDiskTarget},
    {Operation::PacketRead, "PacketRead", kCdTarget},
    {Operation::TestUnitReady, "TestUnitReady", kCdTarget},
};

enum class FaultKind {
  None,
  CardRemoved,         // at `at` microseconds after the request is handed in
  StuckBusy,           // the target reads BSY whatever it does
  DrqNeverSet,         // data-out and packet commands never ask for their data
  DrqStuck,            // the target reads DRQ whatever it does
  BadSector,           // a bad block inside the addressed blocks
  InterruptCut,        // the card's interrupt stops reaching the driver after the first request
  InterruptStorm,      // another device on the shared line holds it up for 5 ms
  NotReadyAfterReset,  // the target stops interrupting, and is stuck busy when the reset comes
  DeviceGone,          // the target is gone between discovery and the request
};

struct Fault {
  FaultKind kind;
  sim::Micros at = 0;
  const char* name;
};

std::vector<Fault> Faults(uint32_t seed) {
  std::vector<Fault> out = {
      {FaultKind::None, 0, "None"},
      {FaultKind::CardRemoved, 0, "CardRemovedBefore"},
      {FaultKind::CardRemoved, 150, "CardRemovedAt150us"},
      {FaultKind::CardRemoved, 600, "CardRemovedAt600us"},
      {FaultKind::CardRemoved, 3000, "CardRemovedAt3ms"},
      {FaultKind::CardRemoved, 40000, "CardRemovedAt40ms"},
      {FaultKind::StuckBusy, 0, "StuckBusy"},
      {FaultKind::DrqNeverSet, 0, "DrqNeverSet"},
      {FaultKind::DrqStuck, 0, "DrqStuck"},
      {FaultKind::BadSector, 0, "BadSector"},
      {FaultKind::InterruptCut, 0, "InterruptCut"},
      {FaultKind::InterruptStorm, 0, "InterruptStorm"},
      {FaultKind::NotReadyAfterReset, 0, "NotReadyAfterReset"},
      {FaultKind::DeviceGone, 0, "DeviceGone"},
  };
  // Two removals at times drawn from the cell's own seed, so a failure can be run again.
  std::mt19937 random(seed);
  std::uniform_int_distribution<sim::Micros> when(1, 30000);
  out.push_back({FaultKind::CardRemoved, when(random), "CardRemovedAtRandomA"});
  out.push_back({FaultKind::CardRemoved, when(random), "CardRemovedAtRandomB"});
  return out;
}

struct Cell {
  const Build* build;
  Method method;
  OperationInfo operation;
  Fault fault;
};

std::vector<Cell> Matrix() {
  std::vector<Cell> out;
  uint32_t seed = 1;
  for (const Build* build : sim::kAllBuilds) {
    for (const Method& method : MethodsOf(*build)) {
      for (const OperationInfo& operation : kOperations) {
        for (const Fault& fault : Faults(seed++)) {
          out.push_back({build, method, operation, fault});
        }
      }
    }
  }
  return out;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  const Cell& c = info.param;
  return std::string(c.build->name) + "_" + c.method.name + "_" + c.operation.name + "_" +
         c.fault.name;
}

// The same bytes for a size and seed in every cell: made once per program, as every cell fills
// its disk and CD-ROM with them.
const std::vector<uint8_t>& Pattern(size_t n, uint32_t seed) {
  static std::map<std::pair<size_t, uint32_t>, std::vector<uint8_t>> made;
  auto [it, fresh] = made.try_emplace({n, seed});
  if (fresh) {
    it->second = RandomBytes(n, seed);
  }
  return it->second;
}

// ---- The machine of one cell --------------------------------------------------------------------

sim::AtaDiskConfig SmallDisk() {
  sim::AtaDiskConfig config;
  config.cylinders = 2;
  config.heads = 16;
  config.sectorsPerTrack = 64;
  return config;
}

class CellBench {
 public:
  explicit CellBench(const Cell& cell) : cell_(cell), bench_(*cell.build, Setup(cell)) {
    const sim::AtaDiskConfig config = SmallDisk();
    const uint64_t bytes =
        uint64_t{config.cylinders} * config.heads * config.sectorsPerTrack * kSector;
    auto diskStore = std::make_unique<sim::MemoryStore>(bytes);
    disk_store_ = diskStore.get();
    const std::vector<uint8_t>& fill = Pattern(bytes, 11);
    std::memcpy(disk_store_->data(), fill.data(), fill.size());
    disk_ = bench_.attach(0, std::make_unique<sim::AtaDisk>(config, std::move(diskStore)));
    auto cdStore = std::make_unique<sim::MemoryStore>(64 * kCdBlock);
    cd_store_ = cdStore.get();
    const std::vector<uint8_t>& image = Pattern(64 * kCdBlock, 12);
    std::memcpy(cd_store_->data(), image.data(), image.size());
    cd_ = bench_.attach(1, std::make_unique<sim::AtapiCdrom>(std::move(cdStore)));
    // A driver entry that never ends is a fault of its own; stop the program with its name
    // rather than wait for ever.
    bench_.onStuckEntry([this](const char* entry, const std::string& doing) {
      std::fprintf(stderr, "%s: %s %s\n",
                   CellName(::testing::TestParamInfo<Cell>(cell_, 0)).c_str(), entry,
                   doing.c_str());
      std::_Exit(3);
    });
  }

  static sim::BenchSetup Setup(const Cell& cell) {
    sim::BenchSetup setup;
    setup.options = cell.method.options;
    return setup;
  }

  sim::Bench& bench() { return bench_; }
  sim::AtaDevice* target() {
    return cell_.operation.target == kDiskTarget ? static_cast<sim::AtaDevice*>(disk_) : cd_;
  }
  // The disk's medium; empty once the disk is gone with it.
  std::vector<uint8_t> Disk() const {
    if (disk_ == nullptr) {
      return {};
    }
    return std::vector<uint8_t>(disk_store_->data(), disk_store_->data() + disk_store_->size());
  }
  const uint8_t* CdImage() const { return cd_ == nullptr ? nullptr : cd_store_->data(); }
  void Detach() {
    bench_.machine().channel().attach(cell_.operation.target, nullptr);
    disk_ = cell_.operation.target == kDiskTarget ? nullptr : disk_;
    cd_ = cell_.operation.target == kCdTarget ? nullptr : cd_;
  }

 private:
  Cell cell_;
  sim::Bench bench_;
  sim::AtaDisk* disk_ = nullptr;
  sim::AtapiCdrom* cd_ = nullptr;
  sim::MemoryStore* disk_store_ = nullptr;
  sim::MemoryStore* cd_store_ = nullptr;
};

sim::ScsiRequest RequestFor(Operation op, const std::vector<uint8_t>& writeData) {
  switch (op) {
    case Operation::Read:
      return sim::ScsiRequest::Read10(kDiskTarget, kDiskLba, kDiskBlocks, kSector);
    case Operation::Write:
      return sim::ScsiRequest::Write10(kDiskTarget, kDiskLba, kDiskBlocks, writeData);
    case Operation::Verify:
      return sim::ScsiRequest::Verify10(kDiskTarget, kDiskLba, kDiskBlocks);
    case Operation::Inquiry:
      return sim::ScsiRequest::Inquiry(kDiskTarget);
    case Operation::Capacity:
      return sim::ScsiRequest::ReadCapacity(kDiskTarget);
    case Operation::PacketRead:
      return sim::ScsiRequest::Read10(kCdTarget, kCdLba, kCdBlocks, kCdBlock);
    case Operation::TestUnitReady:
      return sim::ScsiRequest::TestUnitReady(kCdTarget);
  }
  return sim::ScsiRequest::TestUnitReady(kCdTarget);
}

// The SRB statuses a request may end with (the auto-sense flag aside).
bool DefinedStatus(UCHAR status) {
  switch (SRB_STATUS(status)) {
    case SRB_STATUS_SUCCESS:
    case SRB_STATUS_ABORTED:
    case SRB_STATUS_ERROR:
    case SRB_STATUS_BUSY:
    case SRB_STATUS_INVALID_REQUEST:
    case SRB_STATUS_SELECTION_TIMEOUT:
    case SRB_STATUS_NO_DEVICE:
    case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_BUS_RESET:
    case SRB_STATUS_DATA_OVERRUN:
      return true;
    default:
      return false;
  }
}

bool Removes(const Fault& f) {
  return f.kind == FaultKind::CardRemoved;
}

// ---- The one checking routine
// --------------------------------------------------------------------

void CheckCell(const Cell& cell) {
  CellBench m(cell);
  sim::Bench& bench = m.bench();
  bench.start();
  ASSERT_TRUE(bench.ready());
  sim::Machine& machine = bench.machine();
  sim::PortDriver& port = bench.port();
  const Operation op = cell.operation.op;

  // A first request before the fault: the CardBus builds learn from it whether interrupts
  // arrive.
  {
    sim::ScsiRequest first = sim::ScsiRequest::Read10(kDiskTarget, 0, 1, kSector);
    sim::RequestOutcome warm = bench.execute(first, kBound);
    ASSERT_TRUE(warm.completed);
    ASSERT_EQ(warm.srbStatus, SRB_STATUS_SUCCESS);
  }

  const std::vector<uint8_t> before = m.Disk();
  const std::vector<uint8_t>& written = Pattern(kDiskBlocks * kSector, 99);
  sim::ScsiRequest request = RequestFor(op, written);

  const Fault& fault = cell.fault;
  const sim::Micros now = machine.clock().now();
  switch (fault.kind) {
    case FaultKind::None:
      break;
    case FaultKind::CardRemoved:
      if (fault.at == 0) {
        machine.removeCard();
      } else {
        machine.clock().scheduleAt(now + fault.at, [&machine] { machine.removeCard(); });
      }
      break;
    case FaultKind::StuckBusy:
      m.target()->faults().stayBusy = true;
      break;
    case FaultKind::DrqNeverSet:
      m.target()->faults().writeNeverDrq = true;
      m.target()->faults().packetNeverDrq = true;
      break;
    case FaultKind::DrqStuck:
      m.target()->faults().drqStuck = true;
      break;
    case FaultKind::BadSector:
      m.target()->faults().badBlocks.push_back(
          {op == Operation::PacketRead ? kCdLba + 1 : kDiskLba + 5, 1});
      break;
    case FaultKind::InterruptCut:
      machine.setInterruptDelivered(false);
      break;
    case FaultKind::InterruptStorm:
      machine.clock().scheduleAt(now + 50, [&machine] { machine.interrupt().set(true); });
      machine.clock().scheduleAt(now + 5050, [&machine] { machine.setInterruptDelivered(true); });
      break;
    case FaultKind::NotReadyAfterReset: {
      m.target()->faults().noInterrupt = true;
      // Busy from shortly before the port driver's time-out on.
      sim::AtaDevice* device = m.target();
      const sim::Micros busyAt = now + sim::ScsiRequest::kTimeOutSeconds * 1'000'000 - 500'000;
      machine.clock().scheduleAt(busyAt, [device] { device->faults().stayBusy = true; });
      break;
    }
    case FaultKind::DeviceGone:
      m.Detach();
      break;
  }

  const sim::RequestOutcome outcome = bench.execute(request, kBound);
  const UCHAR status = SRB_STATUS(outcome.srbStatus);
  const bool success = status == SRB_STATUS_SUCCESS;

  // It ends, with a defined status, in bounded virtual time, and nothing broke the interface.
  ASSERT_TRUE(outcome.completed) << "still open after " << kBound << " us";
  EXPECT_TRUE(DefinedStatus(outcome.srbStatus)) << "status " << int{outcome.srbStatus};
  EXPECT_LE(outcome.ended - outcome.started, kBound);
  test_support::ExpectNoPortFaults(port);
  if (fault.kind == FaultKind::None) {
    EXPECT_TRUE(success) << "status " << int{outcome.srbStatus};
  }

  // What a success claims is true.
  const bool dataOp = op == Operation::Read || op == Operation::Write || op == Operation::Verify ||
                      op == Operation::PacketRead;
  if (success && (fault.kind == FaultKind::BadSector && dataOp)) {
    ADD_FAILURE() << "a bad block reported done";
  }
  // A bad block on the disk is the disk's error, reported by the driver as a medium error when
  // the disk reports it, not later by the port driver's time-out.
  const bool diskDataOp =
      op == Operation::Read || op == Operation::Write || op == Operation::Verify;
  if (fault.kind == FaultKind::BadSector && diskDataOp) {
    EXPECT_EQ(outcome.by, sim::CompletedBy::Driver);
    EXPECT_EQ(outcome.srbStatus, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID);
    EXPECT_EQ(request.sense()[2] & 0x0F, 0x03) << "sense key";
  }
  if (success && op == Operation::Read) {
    const std::vector<uint8_t> expected(before.begin() + kDiskLba * kSector,
                                        before.begin() + (kDiskLba + kDiskBlocks) * kSector);
    EXPECT_EQ(request.data(), expected) << "a read reported done returned other bytes";
  }
  if (success && op == Operation::PacketRead && m.CdImage() != nullptr) {
    const std::vector<uint8_t> expected(m.CdImage() + kCdLba * kCdBlock,
                                        m.CdImage() + (kCdLba + kCdBlocks) * kCdBlock);
    EXPECT_EQ(request.data(), expected) << "a packet read reported done returned other bytes";
  }

  // The medium changes only inside the blocks of a write, and holds all of it once reported (a
  // disk that is gone took its medium with it).
  const std::vector<uint8_t> after = m.Disk();
  for (size_t sector = 0; sector < after.size() / kSector; ++sector) {
    const uint8_t* now_ = after.data() + sector * kSector;
    const uint8_t* old = before.data() + sector * kSector;
    const bool inWrite =
        op == Operation::Write && sector >= kDiskLba && sector < kDiskLba + kDiskBlocks;
    if (!inWrite) {
      if (std::memcmp(now_, old, kSector) != 0) {
        ADD_FAILURE() << "sector " << sector << " changed outside the request";
        break;
      }
      continue;
    }
    const uint8_t* mine = written.data() + (sector - kDiskLba) * kSector;
    if (success && std::memcmp(now_, mine, kSector) != 0) {
      ADD_FAILURE() << "sector " << sector << " of a write reported done is not on the medium";
      break;
    }
  }

  // Once the fault is gone, the healthy device answers again.
  if (Removes(fault) || fault.kind == FaultKind::DeviceGone) {
    return;
  }
  m.target()->faults() = sim::AtaFaults{};
  machine.setInterruptDelivered(true);
  port.runFor(10'000);  // past the end of a storm
  sim::ScsiRequest again = op == Operation::PacketRead || op == Operation::TestUnitReady
                               ? sim::ScsiRequest::Read10(kCdTarget, 0, 1, kCdBlock)
                               : sim::ScsiRequest::Read10(kDiskTarget, 0, 2, kSector);
  const sim::RequestOutcome later = bench.execute(again, kBound);
  ASSERT_TRUE(later.completed);
  EXPECT_EQ(SRB_STATUS(later.srbStatus), SRB_STATUS_SUCCESS)
      << "the request after the fault: status " << int{later.srbStatus};
  for (const std::string& f : port.faults()) {
    ADD_FAILURE() << "port driver, after the fault: " << f;
  }
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, RequestEndsAndNothingIsReportedDoneThatWasNot) {
  CheckCell(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, FaultMatrix, ::testing::ValuesIn(Matrix()), CellName);

}  // namespace
}  // namespace pellix
