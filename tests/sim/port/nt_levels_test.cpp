// Under the Windows NT port driver the adapter's entries run at a raised processor level, all
// but HwFindAdapter; work items the driver queues run between entries at passive level.
#include "tests/sim/port/port_fixture.h"

#include "platform/nt_kernel.h"
#include "sim/nt/substitute_nt_kernel.h"

namespace pellix::test_support {
namespace {

using ::testing::ElementsAre;

// Installs the substitute kernel around every test here, so the KeGetCurrentIrql and work-queue
// calls in callbacks and test bodies go to the same kernel object.
class NtLevels : public PortTest {
 protected:
  sim::nt::NtKernel kernel;
  // Declared after kernel because it is built from it. Members are destroyed in reverse order, so
  // the scope ends while the kernel still exists.
  sim::nt::NtKernel::Scope installed{kernel};
};

TEST_F(NtLevels, EntriesRunAtTheirLevels) {
  std::vector<std::pair<std::string, KIRQL>> levels;
  miniport.onFind = [&](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION, PCHAR) {
    levels.push_back({"find", KeGetCurrentIrql()});
  };
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK) {
    levels.push_back({"startio", KeGetCurrentIrql()});
    // Ten microseconds falls well inside the 100 run below, so the timer entry is recorded before
    // the levels are compared.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{10});
    return TRUE;
  };
  miniport.onTimer = [&](MiniportExtension*) { levels.push_back({"timer", KeGetCurrentIrql()}); };
  ASSERT_TRUE(Load());
  bench.port.submit(Request(0));
  bench.port.runFor(100);
  // ElementsAre fixes the order and the number of entries too, so an unexpected second timer call
  // would fail here.
  EXPECT_THAT(levels, ElementsAre(std::pair<std::string, KIRQL>{"find", PASSIVE_LEVEL},
                                  std::pair<std::string, KIRQL>{"startio", DISPATCH_LEVEL},
                                  std::pair<std::string, KIRQL>{"timer", DISPATCH_LEVEL}));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);  // between entries
}

struct Deferred {
  WORK_QUEUE_ITEM item;
  std::vector<KIRQL> ranAt;
  bool requeue = false;
};

VOID PELLIX_STDCALL DeferredWork(PVOID parameter) {
  auto* work = static_cast<Deferred*>(parameter);
  work->ranAt.push_back(KeGetCurrentIrql());
  if (work->requeue) {
    // Puts the same item back while its own routine is still running, which is the case the
    // once-per-pass test needs.
    ExQueueWorkItem(&work->item, DelayedWorkQueue);
  }
}

TEST_F(NtLevels, WorkItemsQueuedByAnEntryRunAfterItAtPassiveLevel) {
  Deferred work;
  ExInitializeWorkItem(&work.item, &DeferredWork, &work);
  // Starts at an impossible count, so the later check for 0 also proves that HwStartIo ran and
  // wrote it.
  size_t ranDuringStartIo = 99;
  miniport.onStartIo = [&](MiniportExtension*, PSCSI_REQUEST_BLOCK) {
    ExQueueWorkItem(&work.item, DelayedWorkQueue);
    ranDuringStartIo = work.ranAt.size();
    return TRUE;
  };
  ASSERT_TRUE(Load());
  bench.port.submit(Request(0));
  bench.port.service();
  EXPECT_EQ(ranDuringStartIo, 0u);
  EXPECT_THAT(work.ranAt, ElementsAre(PASSIVE_LEVEL));
}

TEST_F(NtLevels, AWorkItemThatQueuesItselfRunsOncePerPass) {
  Deferred work;
  work.requeue = true;
  ExInitializeWorkItem(&work.item, &DeferredWork, &work);
  ASSERT_TRUE(Load());
  ExQueueWorkItem(&work.item, DelayedWorkQueue);
  bench.port.service();
  bench.port.service();
  // Two passes give two runs, so an item queued during a pass waits for the next one. A pass that
  // drained the queue until empty would not return here.
  EXPECT_EQ(work.ranAt.size(), 2u);
}

}  // namespace
}  // namespace pellix::test_support
