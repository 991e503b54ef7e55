// A disk or CD-ROM of the bench served as a flat array of bytes, the way a network block server
// offers it: every read and write goes through the driver build, the substitute port driver and
// the simulated card as SCSI requests. Byte ranges become READ(10) and WRITE(10) requests of
// whole blocks (512 bytes for a disk, 2048 for a CD-ROM), each no longer than the transfer length
// the adapter announced; a write that starts or ends inside a block reads that block through the
// driver, changes its bytes and writes it back. Failures come back as errno values of the kinds a
// block client knows (EIO, EINVAL and ENOSPC past the end, EROFS for a medium that takes no
// writes), with a one-line message that names the request and the driver's status and sense.
//
//   sim::Bench bench(sim::kNtCardBus, {});
//   bench.attach(0, std::make_unique<sim::AtaDisk>(config, std::move(store)));
//   bench.start();
//   std::string error;
//   std::unique_ptr<nbd::BlockExport> disk = nbd::BlockExport::open(bench, 0, {}, &error);
//   nbd::Result r = disk->write(bytes, 700, 100);  // blocks 0 and 1 read, changed, written
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/block_store.h"

namespace pellix::nbd {

// What a request of the client came to: `error` is 0 or an errno value, `message` one line.
struct Result {
  int error = 0;
  std::string message;
  bool ok() const { return error == 0; }
};

struct ExportSettings {
  // The card whose adapter serves the target (1: the second card of a two-card machine).
  size_t card = 0;
  // Virtual time one request block may take before the export gives up on the machine.
  sim::Micros requestLimit = sim::Bench::kRequestLimit;
  // The device takes no writes (a read-only image): writes are refused with EROFS before they
  // reach the driver.
  bool readOnly = false;
  // The medium behind the device, flushed when the driver offers no flush of its own (null:
  // nothing to flush).
  sim::BlockStore* medium = nullptr;
};

class BlockExport {
 public:
  // Learns the target's device through the driver: INQUIRY (a disk or a CD-ROM), TEST UNIT READY
  // (a unit attention after power-on is taken and asked again), READ CAPACITY for its size and
  // block length, and for a writable disk whether the driver takes SYNCHRONIZE CACHE. Null, with
  // a one-line `error`, when the target has no such device or the device does not answer.
  static std::unique_ptr<BlockExport> open(sim::Bench& bench, uint8_t target,
                                           ExportSettings settings, std::string* error);

  uint64_t size() const { return blocks_ * blockBytes_; }
  uint32_t blockBytes() const { return blockBytes_; }
  uint64_t blocks() const { return blocks_; }
  // Largest transfer of one request block, a whole number of blocks.
  uint32_t maxTransferBytes() const { return chunkBlocks_ * blockBytes_; }
  bool readOnly() const { return readOnly_; }
  bool cdrom() const { return cdrom_; }
  // The driver answers SYNCHRONIZE CACHE; otherwise flush() flushes the medium itself.
  bool driverFlushes() const { return driverFlushes_; }
  // A request did not complete within the limit: the port driver still holds it and the machine
  // takes no more requests; every call fails with EIO from then on.
  bool stuck() const { return stuck_; }
  // Request blocks handed to the driver so far.
  uint64_t requestsSent() const { return sent_; }

  Result read(void* buffer, uint32_t count, uint64_t offset);
  Result write(const void* buffer, uint32_t count, uint64_t offset);
  Result flush();

 private:
  BlockExport(sim::Bench& bench, uint8_t target, ExportSettings settings)
      : bench_(bench), target_(target), settings_(settings) {}

  // Hands one request block to the driver; a unit attention, or a removable disk's medium
  // change, is answered by sending it again (a few times at most). The request stays in
  // `requests_`.
  Result execute(const std::function<sim::ScsiRequest()>& make, const std::string& what,
                 bool writing);
  // REQUEST SENSE of the target after a CHECK CONDITION that came without sense data; empty
  // when the device gives none.
  std::vector<uint8_t> requestSense();
  sim::ScsiRequest& last() { return requests_.back(); }
  // Blocks [lba, lba + blocks) read into `out` / written from `in`, in request blocks of at most
  // `chunkBlocks_`.
  Result readBlocks(uint64_t lba, uint64_t blocks, uint8_t* out);
  Result writeBlocks(uint64_t lba, uint64_t blocks, const uint8_t* in);
  // The range lies inside the medium: EINVAL (read) or ENOSPC (write) otherwise.
  Result inside(uint32_t count, uint64_t offset, bool writing) const;

  sim::Bench& bench_;
  uint8_t target_;
  ExportSettings settings_;
  uint64_t blocks_ = 0;
  uint32_t blockBytes_ = 0;
  uint32_t chunkBlocks_ = 1;
  bool readOnly_ = false;
  bool cdrom_ = false;
  bool driverFlushes_ = false;
  bool stuck_ = false;
  uint64_t sent_ = 0;
  // The last request handed in: a request that never completed stays the port driver's, so it
  // is kept (the export must then outlive the bench).
  std::deque<sim::ScsiRequest> requests_;
  sim::PageBytes spare_;        // the data buffer of the last finished request, reused
  std::vector<uint8_t> block_;  // one block, for a read-modify-write
};

}  // namespace pellix::nbd
