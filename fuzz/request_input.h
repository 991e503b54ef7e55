// One input of the request fuzzer: the request path of every driver build. The input picks a build
// and a transfer method, then gives a sequence of SCSI requests (CDB bytes, data length, direction
// flags, target, a fault to inject) that run on a small memory disk (target 0) and CD-ROM
// (target 1). Checked on every request: it ends within a bounded virtual time, no driver entry
// runs on without end, the port driver sees no broken rule, and the disk changes only through
// writes to their own blocks (all of them when the write is reported done), against a shadow
// copy of the medium. ASan and UBSan watch every access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_driver.h"
#include "sim/bench/bench.h"
#include "sim/bench/builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"

namespace pellix::fuzzing {
namespace request_input {

constexpr uint32_t kSector = 512;
constexpr uint32_t kDiskCylinders = 1;
constexpr uint32_t kDiskHeads = 4;
constexpr uint32_t kDiskSectorsPerTrack = 32;  // 128 sectors, 64 KiB
constexpr uint32_t kCdBytes = 16 * 2048;
constexpr sim::Micros kRequestBound = 300'000'000;  // virtual time one request may take
constexpr size_t kMaxRequests = 8;
constexpr uint32_t kMaxLength = 8 * 1024;

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "request fuzzer: %s\n", what);
  std::abort();
}

// Reads the input byte by byte; zeros once it runs out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t word() {
    const uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline const char* MethodOptions(const sim::DriverBuild& build, uint8_t choice) {
  if (build.cardBus) {
    static const char* const kCardBus[] = {"pio32", "pio16", "dmabm", "piobm"};
    return kCardBus[choice % 4];
  }
  static const char* const kPc16[] = {"", "pio", "mmio", "noint"};
  return kPc16[choice % 4];
}

enum class Fault : uint8_t {
  None,
  StuckBusy,
  DrqStuck,
  DrqNeverSet,
  BadBlock,
  NoInterrupt,
  CardRemoved,
  Count,
};

// The blocks a write CDB addresses on the disk: [first, first + count). False for any other
// command.
inline bool WriteBlocks(const uint8_t* cdb, uint64_t* first, uint64_t* count) {
  switch (cdb[0]) {
    case 0x0A:  // WRITE(6)
      *first = (uint64_t{cdb[1]} & 0x1F) << 16 | uint64_t{cdb[2]} << 8 | cdb[3];
      *count = cdb[4] == 0 ? 256 : cdb[4];
      return true;
    case 0x2A:  // WRITE(10)
    case 0x2E:  // WRITE AND VERIFY(10)
      *first = uint64_t{cdb[2]} << 24 | uint64_t{cdb[3]} << 16 | uint64_t{cdb[4]} << 8 | cdb[5];
      *count = uint64_t{cdb[7]} << 8 | cdb[8];
      return true;
    case 0xAA:  // WRITE(12)
      *first = uint64_t{cdb[2]} << 24 | uint64_t{cdb[3]} << 16 | uint64_t{cdb[4]} << 8 | cdb[5];
      *count = uint64_t{cdb[6]} << 24 | uint64_t{cdb[7]} << 16 | uint64_t{cdb[8]} << 8 | cdb[9];
      return true;
    default:
      return false;
  }
}

}  // namespace request_input

inline void RunRequestInput(const uint8_t* data, size_t size) {
  using namespace request_input;
  Input in(data, size);
  const sim::DriverBuild& build = *sim::kAllBuilds[in.byte() % std::size(sim::kAllBuilds)];
  sim::BenchSetup setup;
  setup.options = MethodOptions(build, in.byte());
  sim::Bench bench(build, setup);

  sim::AtaDiskConfig diskConfig;
  diskConfig.cylinders = kDiskCylinders;
  diskConfig.heads = kDiskHeads;
  diskConfig.sectorsPerTrack = kDiskSectorsPerTrack;
  const size_t diskBytes = size_t{kDiskCylinders} * kDiskHeads * kDiskSectorsPerTrack * kSector;
  auto diskStore = std::make_unique<sim::MemoryStore>(diskBytes);
  sim::MemoryStore* medium = diskStore.get();
  for (size_t i = 0; i < diskBytes; ++i) {
    medium->data()[i] = static_cast<uint8_t>(i * 7 + i / kSector);
  }
  sim::AtaDisk* disk =
      bench.attach(0, std::make_unique<sim::AtaDisk>(diskConfig, std::move(diskStore)));
  sim::AtapiCdrom* cd = bench.attach(
      1, std::make_unique<sim::AtapiCdrom>(std::make_unique<sim::MemoryStore>(kCdBytes)));
  bench.onStuckEntry([](const char*, const std::string&) { Fail("a driver entry never ended"); });
  bench.start();
  if (!bench.ready()) {
    return;
  }
  std::vector<uint8_t> shadow(medium->data(), medium->data() + diskBytes);

  // Requests that did not end must outlive the bench's port driver: none may, but keep them.
  std::vector<std::unique_ptr<sim::ScsiRequest>> requests;
  bool cardGone = false;
  for (size_t n = 0; n < kMaxRequests && !in.empty(); ++n) {
    const uint8_t head = in.byte();
    const UCHAR target = head & 0x01 ? 1 : (head & 0x80 ? 2 + (head >> 4 & 0x07) : 0);
    const ULONG direction =
        (head & 0x02 ? SRB_FLAGS_DATA_IN : 0) | (head & 0x04 ? SRB_FLAGS_DATA_OUT : 0);
    const auto fault = static_cast<Fault>((head >> 3 & 0x0F) % static_cast<uint8_t>(Fault::Count));
    const size_t cdbLength = (in.byte() % 3 == 0) ? 6 : (in.byte() % 2 == 0 ? 10 : 12);
    std::vector<uint8_t> cdb(cdbLength);
    for (uint8_t& b : cdb) {
      b = in.byte();
    }
    const ULONG length = in.word() % (kMaxLength + 1);
    sim::PageBytes buffer(length);
    for (uint8_t& b : buffer) {
      b = static_cast<uint8_t>(b + n * 31 + (&b - buffer.data()));
    }
    requests.push_back(
        std::make_unique<sim::ScsiRequest>(target, cdb, length, direction, std::move(buffer)));
    sim::ScsiRequest& r = *requests.back();
    if (direction & SRB_FLAGS_DATA_OUT) {
      for (size_t i = 0; i < r.data().size(); ++i) {
        r.data()[i] = static_cast<uint8_t>(i * 13 + n);
      }
    }
    const std::vector<uint8_t> sent(r.data().begin(), r.data().end());

    sim::AtaDevice* device = target == 1 ? static_cast<sim::AtaDevice*>(cd) : disk;
    switch (fault) {
      case Fault::None:
        break;
      case Fault::StuckBusy:
        device->faults().stayBusy = true;
        break;
      case Fault::DrqStuck:
        device->faults().drqStuck = true;
        break;
      case Fault::DrqNeverSet:
        device->faults().writeNeverDrq = true;
        device->faults().packetNeverDrq = true;
        break;
      case Fault::BadBlock:
        device->faults().badBlocks.push_back({in.byte(), static_cast<uint64_t>(1 + in.byte() % 4),
                                              sim::BadBlockRange::Kind::Uncorrectable});
        break;
      case Fault::NoInterrupt:
        device->faults().noInterrupt = true;
        break;
      case Fault::CardRemoved: {
        sim::Machine& machine = bench.machine();
        machine.clock().scheduleIn(in.word(), [&machine] { machine.removeCard(); });
        cardGone = true;
        break;
      }
      case Fault::Count:
        break;
    }

    const sim::RequestOutcome outcome = bench.execute(r, kRequestBound);
    if (!outcome.completed) {
      Fail("a request never ended");
    }
    if (!bench.port().faults().empty()) {
      std::fprintf(stderr, "%s\n", bench.port().faults().front().c_str());
      Fail("the port driver saw a broken rule");
    }
    const bool success = SRB_STATUS(outcome.srbStatus) == SRB_STATUS_SUCCESS;

    // The medium against its shadow: only the blocks of a write may change, and a write
    // reported done holds what was sent in its blocks.
    uint64_t first = 0;
    uint64_t count = 0;
    const bool write = target == 0 && WriteBlocks(r.block().Cdb, &first, &count);
    for (size_t sector = 0; sector < diskBytes / kSector; ++sector) {
      const uint8_t* now = medium->data() + sector * kSector;
      uint8_t* old = shadow.data() + sector * kSector;
      if (std::memcmp(now, old, kSector) == 0) {
        continue;
      }
      const bool inWrite = write && sector >= first && sector < first + count;
      const size_t offset = (sector - first) * kSector;
      if (!inWrite || offset + kSector > sent.size()) {
        Fail("the medium changed outside the blocks of a write");
      }
      if (std::memcmp(now, sent.data() + offset, kSector) != 0) {
        Fail("a written block holds bytes that were never sent");
      }
      std::memcpy(old, now, kSector);
    }
    if (write && success) {
      for (uint64_t sector = first; sector < first + count && sector < diskBytes / kSector;
           ++sector) {
        const size_t offset = (sector - first) * kSector;
        if (offset + kSector <= sent.size() &&
            std::memcmp(shadow.data() + sector * kSector, sent.data() + offset, kSector) != 0) {
          Fail("a write reported done is not on the medium");
        }
      }
    }

    if (cardGone) {
      break;  // nothing healthy is left to ask
    }
    disk->faults() = sim::AtaFaults{};
    cd->faults() = sim::AtaFaults{};
  }
}

}  // namespace pellix::fuzzing
