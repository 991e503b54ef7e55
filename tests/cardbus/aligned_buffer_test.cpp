// A request buffer at an address of the form 4k + 2 through the Windows 9x CardBus build on the
// standard controller, whose bus-master engine moves double words on double-word boundaries. The
// build accepts any even address for the engine because it asks the port driver for buffers
// aligned to 4 bytes (AlignmentMask 3); the port driver hands it an aligned copy, and the data
// land exactly where the caller's buffer says, with the bytes around it untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/builds.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/block_store.h"

namespace pellix {
namespace {

constexpr size_t kBlock = 512;
constexpr uint16_t kBlocks = 8;  // one 4096-byte transfer
constexpr size_t kBytes = kBlock * kBlocks;
constexpr uint8_t kGuard = 0xEE;

// A caller's buffer of kBytes starting 2 bytes past a 4096-byte boundary, with guard bytes on
// both sides.
class OddBuffer {
 public:
  OddBuffer() : space_(3 * 4096, kGuard) {
    auto at = reinterpret_cast<uintptr_t>(space_.data());
    at = (at + 4095) / 4096 * 4096 + 2;
    start_ = reinterpret_cast<uint8_t*>(at);
  }
  uint8_t* data() { return start_; }
  // The guard bytes before and after the buffer.
  std::vector<uint8_t> guards() const {
    return {start_[-2], start_[-1], start_[kBytes], start_[kBytes + 1]};
  }

 private:
  std::vector<uint8_t> space_;
  uint8_t* start_;
};

struct MethodCase {
  const char* options;
  sim::DataPath path;  // where the request's data moved
};

class AlignedBuffer : public ::testing::TestWithParam<MethodCase> {
 protected:
  void SetUp() override {
    sim::BenchSetup setup;
    setup.options = GetParam().options;
    bench = std::make_unique<sim::Bench>(sim::kW9xCardBus, std::move(setup));
    sim::AtaDiskConfig config;
    config.cylinders = 2;
    config.heads = 16;
    config.sectorsPerTrack = 64;
    std::vector<uint8_t> contents(size_t{config.cylinders} * config.heads * config.sectorsPerTrack *
                                  kBlock);
    for (size_t i = 0; i < contents.size(); ++i) {
      contents[i] = static_cast<uint8_t>(i * 7 + i / kBlock);
    }
    disk = bench->attach(
        0, std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(contents)));
    bench->start();
    ASSERT_TRUE(bench->ready());
    ASSERT_EQ(bench->port().configuration(0).AlignmentMask, 3u);
    ASSERT_EQ(bench->setup().card.deviceId, 0x8008) << "the standard controller";
    // Until the driver has seen that the card's interrupts arrive it moves data by processor
    // I/O; a first request settles that.
    sim::ScsiRequest first = sim::ScsiRequest::Read10(0, 0, kBlocks, kBlock);
    ASSERT_EQ(bench->execute(first).srbStatus, SRB_STATUS_SUCCESS);
    bench->port().runFor(10'000);
  }
  std::vector<uint8_t> onDisk(uint32_t lba) {
    std::vector<uint8_t> bytes(kBytes);
    EXPECT_TRUE(disk->store().read(uint64_t{lba} * kBlock, bytes.data(), bytes.size()));
    return bytes;
  }
  uint64_t movedOn(sim::DataPath path) { return bench->machine().channel().dataCount(path).bytes; }

  std::unique_ptr<sim::Bench> bench;
  sim::AtaDisk* disk = nullptr;
};

TEST_P(AlignedBuffer, ReadLandsInTheCallersBuffer) {
  OddBuffer buffer;
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 3, kBlocks, kBlock);
  read.srb()->DataBuffer = buffer.data();
  const uint64_t before = movedOn(GetParam().path);
  sim::RequestOutcome o = bench->execute(read);
  read.srb()->DataBuffer = read.data().data();
  ASSERT_TRUE(o.completed);
  EXPECT_EQ(o.srbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(movedOn(GetParam().path) - before, kBytes) << "the engine moved the data";
  std::vector<uint8_t> got(buffer.data(), buffer.data() + kBytes);
  EXPECT_EQ(got, onDisk(3));
  EXPECT_EQ(buffer.guards(), std::vector<uint8_t>(4, kGuard));
  EXPECT_TRUE(bench->port().faults().empty());
}

TEST_P(AlignedBuffer, WriteTakesTheCallersBytes) {
  OddBuffer buffer;
  for (size_t i = 0; i < kBytes; ++i) {
    buffer.data()[i] = static_cast<uint8_t>(0x5A ^ (i * 13));
  }
  const std::vector<uint8_t> sent(buffer.data(), buffer.data() + kBytes);
  sim::ScsiRequest write = sim::ScsiRequest::Write10(0, 40, kBlocks, std::vector<uint8_t>(kBytes));
  write.srb()->DataBuffer = buffer.data();
  const uint64_t before = movedOn(GetParam().path);
  sim::RequestOutcome o = bench->execute(write);
  write.srb()->DataBuffer = write.data().data();
  ASSERT_TRUE(o.completed);
  EXPECT_EQ(o.srbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(movedOn(GetParam().path) - before, kBytes);
  EXPECT_EQ(onDisk(40), sent);
  EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + kBytes), sent)
      << "a write leaves the caller's buffer as it was";
  EXPECT_EQ(buffer.guards(), std::vector<uint8_t>(4, kGuard));
}

INSTANTIATE_TEST_SUITE_P(Methods, AlignedBuffer,
                         ::testing::Values(MethodCase{"piobm", sim::DataPath::EnginePio},
                                           MethodCase{"dmabm", sim::DataPath::EngineDma}),
                         [](const ::testing::TestParamInfo<MethodCase>& info) {
                           return std::string(info.param.options);
                         });

}  // namespace
}  // namespace pellix
