// The bench of sim/bench: the machine it assembles per bus mode, the system version it installs,
// the request blocks it builds and its bound on a request that never completes.
#include "sim/bench/bench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/scsi_codes.h"
#include "sim/hw/address_token.h"
#include "tests/sim/port/test_miniport.h"

namespace pellix {
namespace {

using test_support::TestMiniport;

// The tests' own miniport as a build: a CardBus build or a 16-bit one, Windows NT or 9x.
sim::DriverBuild MiniportBuild(bool cardBus, bool hostNt) {
  // Value-initialised, so the fields not assigned below hold zero or their own defaults.
  sim::DriverBuild b = {};
  b.name = "test_miniport";
  b.buildName = [] { return "test miniport"; };
  b.driverName = "testmini";
  b.cardBus = cardBus;
  b.hostNt = hostNt;
  b.driverEntry = &TestMiniport::DriverEntry;
  return b;
}

// The tests' miniport on a bench, not started yet. Requests handed to it are declared before it:
// one that never completes stays the port driver's.
struct MiniportBench {
  explicit MiniportBench(bool hostNt = true)
      : build(MiniportBuild(true, hostNt)), bench(build, {}) {
    // Set in the body because the clock belongs to the bench's machine, which exists once the
    // member initialisers have run.
    miniport.clock = &bench.machine().clock();
  }
  TestMiniport miniport;  // by default keeps every request pending
  // Has to stay above the bench: members are initialised in declaration order, and the bench is
  // constructed from this build.
  sim::DriverBuild build;
  sim::Bench bench;
};

TEST(Bench, RequestThatNeverCompletesEndsAtTheLimit) {
  sim::ScsiRequest request = sim::ScsiRequest::Inquiry(0);
  MiniportBench m;
  sim::Bench& bench = m.bench;
  bench.start();
  ASSERT_TRUE(bench.ready());
  // Microseconds of virtual time, so 5 seconds. The outcome must span exactly this much, which
  // shows that the wait ends at the limit and not at the next event after it.
  constexpr sim::Micros kLimit = 5'000'000;
  sim::RequestOutcome outcome = bench.execute(request, kLimit);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.ended - outcome.started, kLimit);
  EXPECT_EQ(m.miniport.callsOf("startio").size(), 1u);
}

// A wait without a bound reaches the handler inside the entry, named: one that stalls on and on
// when the entry's limit of virtual time has passed, one that polls without a stall (virtual
// time stands still) at the port driver's count of reads.
TEST(BenchDeathTest, EntryThatNeverEndsReachesTheStuckEntryHandler) {
  // The threadsafe style runs the death test in a freshly executed copy of the test program
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    bool stalls;
    const char* expected;
  };
  // The expected texts are regular expressions, hence the escaped parentheses. The number after
  // "at" is left open, since the clock's value at that moment is not what is being checked.
  for (const Case& c :
       {Case{true, "HwStartIo is still running after 2000000 us of virtual time, at [0-9]+"},
        Case{false,
             "HwStartIo is still polling after 10000000 register reads without a stall "
             "\\(virtual time stands still\\), at [0-9]+"}}) {
    SCOPED_TRACE(c.expected);
    EXPECT_EXIT(
        {
          sim::ScsiRequest request = sim::ScsiRequest::Inquiry(0);
          MiniportBench m;
          const bool stalls = c.stalls;
          m.miniport.onStartIo = [stalls](test_support::MiniportExtension*, PSCSI_REQUEST_BLOCK) {
            for (;;) {  // a wait without a bound
              if (stalls) {
                ScsiPortStallExecution(1000);
              } else {
                ScsiPortReadPortUchar(static_cast<PUCHAR>(sim::IoToken(0xD017)));
              }
            }
            // Not reached, but it gives the lambda its return type; with the endless loop alone
            // the type would be deduced as void.
            return TRUE;
          };
          sim::Bench& bench = m.bench;
          bench.onStuckEntry(
              [&bench](const char* entry, const std::string& doing) {
                // Goes to stderr because that is the stream EXPECT_EXIT matches against. The
                // entry's name and the description come from the bench, the time from its clock.
                std::fprintf(stderr, "%s is %s, at %llu\n", entry, doing.c_str(),
                             static_cast<unsigned long long>(bench.machine().clock().now()));
                // Ends the process at once, with no destructors and no return into the endless
                // entry. The code 3 is the one ExitedWithCode asks for, so any other way of dying
                // fails the test.
                std::_Exit(3);
              },
              2'000'000);
          bench.start();
          bench.execute(request, 60'000'000);
        },
        ::testing::ExitedWithCode(3), c.expected);
  }
}

TEST(Bench, StuckEntryHandlerStaysQuietBetweenEntries) {
  sim::ScsiRequest request = sim::ScsiRequest::Inquiry(0);
  MiniportBench m;  // the request stays pending, between entries
  sim::Bench& bench = m.bench;
  int calls = 0;
  // No limit is passed, so the default one applies. The wait of 1000000 us below is spent with the
  // request pending and no entry running, and that time must not be charged to an entry.
  bench.onStuckEntry([&calls](const char*, const std::string&) { ++calls; });
  bench.start();
  sim::RequestOutcome outcome = bench.execute(request, 1'000'000);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(calls, 0);
}

TEST(Bench, RequestCompletedByTheDriverReportsItsStatus) {
  sim::ScsiRequest request = sim::ScsiRequest::TestUnitReady(1);
  // A Windows 9x build, so the completion path is exercised under the other system as well.
  MiniportBench m(/*hostNt=*/false);
  m.miniport.onStartIo = [](test_support::MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    // The status goes into the block before RequestComplete, because that notification hands the
    // block back. NextRequest then tells the port driver that another request may be started.
    srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
    ScsiPortNotification(RequestComplete, ext, srb);
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  sim::Bench& bench = m.bench;
  bench.start();
  sim::RequestOutcome outcome = bench.execute(request);
  // Three separate facts: the request ended, the driver rather than the port driver's side ended
  // it, and the status the driver wrote came through unchanged.
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.by, sim::CompletedBy::Driver);
  EXPECT_EQ(outcome.srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
}

TEST(Bench, AssemblesTheCardInTheBuildsBusMode) {
  TestMiniport miniport;
  sim::DriverBuild cardBus = MiniportBuild(true, true);
  sim::DriverBuild pc16 = MiniportBuild(false, true);
  {
    // Each bench has its own block, so the first is destroyed before the second is built. A bench
    // installs a kernel for the whole process, and two of them would overlap there.
    sim::Bench bench(cardBus, {});
    EXPECT_NE(bench.machine().cardbus(), nullptr);
    EXPECT_EQ(bench.machine().pc16(), nullptr);
    sim::AdapterOffer offer = bench.offer();
    // An assertion rather than an expectation, because the lines below index both ranges.
    ASSERT_EQ(offer.accessRanges.size(), 2u);
    EXPECT_EQ(offer.accessRanges[0].RangeStart.QuadPart, 0xD000);
    EXPECT_EQ(offer.accessRanges[0].RangeLength, 32u);
    EXPECT_TRUE(offer.accessRanges[1].RangeInMemory);
    EXPECT_EQ(offer.pciFunction, bench.setup().card.location);
    EXPECT_NE(bench.cardNode(), 0u);
  }
  {
    sim::Bench bench(pc16, {});
    EXPECT_EQ(bench.machine().cardbus(), nullptr);
    EXPECT_NE(bench.machine().pc16(), nullptr);
    EXPECT_NE(bench.machine().socketController(), nullptr);
    // The 16-bit card offers two I/O windows: eight ports from 0x180 to 0x187 and two at 0x386 and
    // 0x387. The register base reported by the bench is the start of the first.
    sim::AdapterOffer offer = bench.offer();
    ASSERT_EQ(offer.accessRanges.size(), 2u);
    EXPECT_EQ(offer.accessRanges[0].RangeStart.QuadPart, 0x180);
    EXPECT_EQ(offer.accessRanges[0].RangeLength, 8u);
    EXPECT_EQ(offer.accessRanges[1].RangeStart.QuadPart, 0x386);
    EXPECT_EQ(offer.accessRanges[1].RangeLength, 2u);
    EXPECT_FALSE(offer.accessRanges[1].RangeInMemory);
    EXPECT_EQ(bench.registerBase(), 0x180u);
  }
}

TEST(Bench, InstallsTheSystemVersionAndTheOptionString) {
  TestMiniport miniport;
  sim::DriverBuild build = MiniportBuild(true, true);
  sim::BenchSetup setup;
  setup.ntVersion = sim::kWindowsNt4;
  setup.options = "pio32 poll0";
  sim::Bench bench(build, setup);
  EXPECT_EQ(bench.kernel().version().major, 4u);
  EXPECT_EQ(bench.kernel().version().build, 1381u);
  // Compares addresses, so a different kernel with equal version numbers would not pass.
  EXPECT_EQ(sim::nt::NtKernel::installed(), &bench.kernel());
  EXPECT_EQ(bench.offer().argumentString, "pio32 poll0");
}

struct CdbCase {
  const char* name;
  sim::ScsiRequest request;
  std::vector<uint8_t> cdb;
  // The expected DataTransferLength in bytes. Zero also means that the block must carry no data
  // buffer, which the loop below checks for each case.
  ULONG length;
  ULONG flags;
};

TEST(ScsiRequest, BuildsTheCommandBlocks) {
  // Filled by push_back so that each case can be moved into the vector; an initialiser list would
  // have to copy the requests.
  std::vector<CdbCase> cases;
  cases.push_back(
      {"inquiry", sim::ScsiRequest::Inquiry(1), {0x12, 0, 0, 0, 36, 0}, 36, SRB_FLAGS_DATA_IN});
  cases.push_back({"read capacity",
                   sim::ScsiRequest::ReadCapacity(0),
                   {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   8,
                   SRB_FLAGS_DATA_IN});
  cases.push_back({"mode sense",
                   sim::ScsiRequest::ModeSense6(0, 0x04, 0xC0),
                   {0x1A, 0, 0x04, 0, 0xC0, 0},
                   0xC0,
                   SRB_FLAGS_DATA_IN});
  cases.push_back(
      {"test unit ready", sim::ScsiRequest::TestUnitReady(0), {0, 0, 0, 0, 0, 0}, 0, 0});
  // The block address is stored with its high byte first in bytes 2 to 5 and the count in bytes 7
  // and 8. Each byte has a different value, so a swapped order shows. The length is 0x0102 blocks
  // of 512 bytes, 258 * 512 = 132096.
  cases.push_back({"read",
                   sim::ScsiRequest::Read10(0, 0x01020304, 0x0102, 512),
                   {0x28, 0, 1, 2, 3, 4, 0, 0x01, 0x02, 0},
                   0x0102 * 512,
                   SRB_FLAGS_DATA_IN});
  // No block size is passed here: the transfer length must come from the payload, 1024 bytes for
  // two blocks.
  cases.push_back({"write",
                   sim::ScsiRequest::Write10(0, 7, 2, std::vector<uint8_t>(1024, 0x5A)),
                   {0x2A, 0, 0, 0, 0, 7, 0, 0, 2, 0},
                   1024,
                   SRB_FLAGS_DATA_OUT});
  // Names eight blocks but moves no data, so length and flags stay zero. The address of all ones
  // checks that the full 32 bits reach the command block.
  cases.push_back({"verify",
                   sim::ScsiRequest::Verify10(1, 0xFFFFFFFF, 8),
                   {0x2F, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 8, 0},
                   0,
                   0});
  for (CdbCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SCSI_REQUEST_BLOCK& srb = c.request.block();
    EXPECT_EQ(srb.Function, SRB_FUNCTION_EXECUTE_SCSI);
    // Stops the test on a mismatch, since the next line uses CdbLength as the number of bytes to
    // read from Cdb.
    ASSERT_EQ(srb.CdbLength, c.cdb.size());
    EXPECT_EQ(std::vector<uint8_t>(srb.Cdb, srb.Cdb + srb.CdbLength), c.cdb);
    EXPECT_EQ(srb.DataTransferLength, c.length);
    EXPECT_EQ(srb.SrbFlags, c.flags);
    EXPECT_EQ(srb.DataBuffer == nullptr, c.length == 0);
    EXPECT_EQ(srb.SenseInfoBufferLength, sim::ScsiRequest::kSenseBytes);
    EXPECT_EQ(srb.TimeOutValue, sim::ScsiRequest::kTimeOutSeconds);
  }
  // Index 5 is the write case, so this line depends on the order of the push_back calls above.
  EXPECT_EQ(cases[5].request.data(), std::vector<uint8_t>(1024, 0x5A));
}

TEST(ScsiRequest, BuffersStayPutWhenTheRequestMoves) {
  sim::ScsiRequest first = sim::ScsiRequest::Read10(0, 0, 4, 512);
  // The port driver works with raw pointers to the block and its data. Both are noted before the
  // move and compared after it, so a request can be put into a container without invalidating
  // them.
  PSCSI_REQUEST_BLOCK srb = first.srb();
  PVOID data = srb->DataBuffer;
  std::vector<sim::ScsiRequest> moved;
  moved.push_back(std::move(first));
  EXPECT_EQ(moved[0].srb(), srb);
  EXPECT_EQ(moved[0].srb()->DataBuffer, data);
  EXPECT_EQ(moved[0].data().data(), data);
}

TEST(SrbStatusName, NamesStatusesAndFlags) {
  struct Case {
    UCHAR status;
    const char* name;
  } cases[] = {
      {0x01, "SRB_STATUS_SUCCESS"},
      {0x0A, "SRB_STATUS_SELECTION_TIMEOUT"},
      {0x84, "SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID"},
      {0x22, "SRB_STATUS_BAD_FUNCTION"},
      {0x0C, "0x0C"},
      {0x46, "SRB_STATUS_INVALID_REQUEST | SRB_STATUS_QUEUE_FROZEN"},
  };
  // The two high bits are flags, the low six bits the status: 0x84 is 0x80 with 0x04, and 0x46 is
  // 0x40 with 0x06. A status without a name, such as 0x0C, comes back as its hexadecimal value.
  for (const Case& c : cases) {
    // Widened to int so that a failure prints a number and not a character.
    EXPECT_EQ(sim::SrbStatusName(c.status), c.name) << int{c.status};
  }
}

}  // namespace
}  // namespace pellix
