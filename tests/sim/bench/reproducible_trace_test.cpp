// The bench's trace follows from the machine and the requests alone: the physical addresses of
// the request buffers, the SrbExtensions and the uncached extension (the PRD tables' and the DMA
// segments' addresses in the trace) come from the port driver's settings, never from where the
// host's allocator put the memory. Two benches of one process, with other allocations made
// between them, give the same trace byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/scsi_request.h"
#include "sim/hw/ata_disk.h"
#include "sim/port/physical_pages.h"
#include "tests/support/builds.h"

namespace pellix {
namespace {

using test_support::Build;

constexpr ULONG kReproSector = 512;

struct ReproCase {
  const char* name;
  const Build* build;
  const char* options;
  sim::PagePlacement placement;
  uint32_t dataMisalign;
  uint32_t srbExtensionMisalign;
  uint32_t uncachedMisalign;
};

const ReproCase kReproCases[] = {
    {"CardBusDma", &test_support::kNtCardBus, "dmabm", sim::PagePlacement::Contiguous, 0, 0, 0},
    {"CardBusDmaScatteredOffsets", &test_support::kNtCardBus, "dmabm",
     sim::PagePlacement::Scattered, 0x234, 4, 0x10},
    {"CardBusW9xDmaNearPageEnd", &test_support::kW9xCardBus, "dmabm", sim::PagePlacement::Scattered,
     4092, 7, 4000},
    {"CardBusPio", &test_support::kNtCardBus, "pio32", sim::PagePlacement::Contiguous, 16, 0, 0},
    {"Pc16", &test_support::kNtPc16, "", sim::PagePlacement::Scattered, 100, 2, 0},
};

// A bench of the case with a disk, after reads and writes of one block and of 64 (crossing
// pages), an INQUIRY and a request whose buffer the test placed at an odd host address.
std::unique_ptr<sim::Bench> ReproRun(const ReproCase& c) {
  sim::BenchSetup setup;
  setup.options = c.options;
  setup.trace = true;
  setup.port.placement = c.placement;
  setup.port.dataMisalign = c.dataMisalign;
  setup.port.srbExtensionMisalign = c.srbExtensionMisalign;
  setup.port.uncachedMisalign = c.uncachedMisalign;
  auto bench = std::make_unique<sim::Bench>(*c.build, setup);
  bench->attach(0, std::make_unique<sim::AtaDisk>(sim::AtaDiskConfig{}));
  bench->start();
  EXPECT_TRUE(bench->ready());
  for (uint16_t blocks : {1, 64}) {
    sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 8, blocks, kReproSector);
    EXPECT_TRUE(bench->execute(read).completed);
    sim::ScsiRequest write = sim::ScsiRequest::Write10(0, 200, blocks, read.takeData());
    EXPECT_TRUE(bench->execute(write).completed);
  }
  sim::ScsiRequest inquiry = sim::ScsiRequest::Inquiry(0);
  EXPECT_TRUE(bench->execute(inquiry).completed);
  return bench;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
  auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  size_t line = a.rfind('\n', static_cast<size_t>(at - a.begin()));
  line = line == std::string::npos ? 0 : line + 1;
  return a.substr(line, 160) + "\nagainst:\n" + b.substr(line, 160);
}

class ReproducibleTrace : public ::testing::TestWithParam<ReproCase> {};

TEST_P(ReproducibleTrace, TwoBenchesInOneProcessGiveTheSameTrace) {
  std::unique_ptr<sim::Bench> first = ReproRun(GetParam());
  // Allocations of odd sizes, held while the second bench runs beside the first, move whatever
  // the host's allocator hands out next.
  std::vector<std::unique_ptr<uint8_t[]>> skew;
  for (size_t size : {13u, 4099u, 70001u, 3u}) {
    skew.push_back(std::make_unique<uint8_t[]>(size));
  }
  std::unique_ptr<sim::Bench> second = ReproRun(GetParam());
  const std::string a = first->machine().trace().format();
  const std::string b = second->machine().trace().format();
  EXPECT_GT(a.size(), 1000u);
  if (a != b) {
    ADD_FAILURE() << "the second bench's trace differs, from:\n" << FirstDifference(a, b);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ReproducibleTrace, ::testing::ValuesIn(kReproCases),
                         [](const ::testing::TestParamInfo<ReproCase>& info) {
                           return std::string(info.param.name);
                         });

// The first DMA segment of each transfer (the one after the engine's start).
std::vector<uint32_t> FirstSegments(sim::Bench& bench) {
  std::vector<uint32_t> segments;
  bool started = false;
  for (const sim::TraceEntry& e : bench.machine().trace().entries()) {
    if (e.kind == sim::TraceKind::Event && e.text.rfind("engine: start dma", 0) == 0) {
      started = true;
    } else if (started && e.block && e.value > 8 &&
               (e.kind == sim::TraceKind::DmaRead || e.kind == sim::TraceKind::DmaWrite)) {
      segments.push_back(e.address);
      started = false;
    }
  }
  return segments;
}

// The bench's data buffers start where the port settings say inside their first page; an offset
// that breaks the driver's AlignmentMask (the Windows 9x bus-master build's 4-byte one) gives the
// driver an aligned copy, as it does for any such buffer.
TEST(ReproducibleTrace, DataMisalignPlacesTheBenchsBuffers) {
  struct Placement {
    const Build* build;
    uint32_t misalign;
    uint32_t expected;  // the first segment's offset in its page
    bool alignedCopy;
  };
  for (const Placement& p : {Placement{&test_support::kNtCardBus, 0, 0, false},
                             Placement{&test_support::kNtCardBus, 0x234, 0x234, false},
                             Placement{&test_support::kW9xCardBus, 4092, 4092, false},
                             Placement{&test_support::kW9xCardBus, 0x101, 0, true}}) {
    ReproCase c = kReproCases[0];
    c.build = p.build;
    c.dataMisalign = p.misalign;
    std::unique_ptr<sim::Bench> bench = ReproRun(c);
    std::vector<uint32_t> segments = FirstSegments(*bench);
    ASSERT_GE(segments.size(), 3u) << "misalign " << p.misalign;
    for (uint32_t segment : segments) {
      EXPECT_EQ(segment % sim::kPageSize, p.expected) << "misalign " << p.misalign;
    }
    const bool copied =
        bench->machine().trace().format().find("breaks AlignmentMask") != std::string::npos;
    EXPECT_EQ(copied, p.alignedCopy) << "misalign " << p.misalign;
  }
}

// Records the data buffer of every request as HwStartIo gets it.
class StartedBuffers : public sim::PortObserver {
 public:
  void entered(const char*) override {}
  void left(const char*) override {}
  void started(const SCSI_REQUEST_BLOCK& srb) override { buffers.push_back(srb.DataBuffer); }
  void notified(SCSI_NOTIFICATION_TYPE) override {}
  void completed(const sim::Completion&) override {}
  std::vector<const void*> buffers;
};

// The bench's own buffers are page-placed memory at the configured offset, so the driver works
// on the request's buffer itself, with no copy in between; a buffer made at another offset is
// moved there once and keeps its place when the next request reuses it.
TEST(ReproducibleTrace, BenchBuffersReachTheDriverWithoutACopy) {
  for (uint32_t misalign : {0u, 0x234u, 4092u}) {
    ReproCase c = kReproCases[0];
    c.dataMisalign = misalign;
    std::unique_ptr<sim::Bench> bench = ReproRun(c);
    StartedBuffers seen;
    bench->port().observe(&seen);
    sim::ScsiRequest first = sim::ScsiRequest::Read10(0, 8, 16, kReproSector);
    ASSERT_TRUE(bench->execute(first).completed);
    sim::ScsiRequest second = sim::ScsiRequest::Read10(0, 8, 16, kReproSector, first.takeData());
    const uint8_t* reused = second.data().data();
    ASSERT_TRUE(bench->execute(second).completed);
    bench->port().observe(nullptr);
    ASSERT_EQ(seen.buffers.size(), 2u);
    EXPECT_EQ(seen.buffers[1], second.data().data()) << "misalign " << misalign;
    EXPECT_EQ(second.data().data(), reused) << "misalign " << misalign;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen.buffers[0]) % sim::kPageSize, misalign);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second.data().data()) % sim::kPageSize, misalign);
  }
}

// A buffer the caller put in the request itself reaches the driver as it is, at its own
// address: what it reads lands there.
TEST(ReproducibleTrace, CallersOwnBufferIsHandedOn) {
  std::unique_ptr<sim::Bench> bench = ReproRun(kReproCases[1]);
  std::vector<uint8_t> space(2 * sim::kPageSize + 4 * kReproSector);
  auto base = reinterpret_cast<uintptr_t>(space.data());
  auto* buffer = reinterpret_cast<uint8_t*>(
      (base + sim::kPageSize - 1) / sim::kPageSize * sim::kPageSize + sim::kPageSize - 600);
  sim::ScsiRequest read = sim::ScsiRequest::Read10(0, 8, 4, kReproSector);
  read.srb()->DataBuffer = buffer;
  const size_t before = bench->machine().trace().entries().size();
  ASSERT_TRUE(bench->execute(read).completed);
  EXPECT_EQ(read.srb()->DataBuffer, buffer);
  std::vector<uint32_t> segments;
  const auto& entries = bench->machine().trace().entries();
  for (size_t i = before; i < entries.size(); ++i) {
    if (entries[i].kind == sim::TraceKind::DmaWrite && entries[i].block) {
      segments.push_back(entries[i].address);
    }
  }
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front() % sim::kPageSize, sim::kPageSize - 600)
      << "the buffer's own offset in its page";
  sim::ScsiRequest again = sim::ScsiRequest::Read10(0, 8, 4, kReproSector);
  ASSERT_TRUE(bench->execute(again).completed);
  EXPECT_TRUE(std::equal(again.data().begin(), again.data().end(), buffer))
      << "the data read landed in the caller's buffer";
}

}  // namespace
}  // namespace pellix
