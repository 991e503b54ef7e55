// The substitute kernel's processor level, work-item queue, counted strings and formatting, as
// a driver calls them.
#include <gtest/gtest.h>

#include <string>

#include "platform/nt_kernel.h"
#include "sim/nt/substitute_nt_kernel.h"

namespace pellix::sim::nt {
namespace {

class NtKernelTest : public ::testing::Test {
 protected:
  NtKernel kernel;
  // Makes this kernel the one that free functions such as KeRaiseIrql act on. Declared after the
  // kernel, it is destroyed first and never outlasts it.
  NtKernel::Scope installed{kernel};
};

TEST_F(NtKernelTest, RaiseAndLowerTrackTheLevelAndRefuseTheWrongDirection) {
  // 0xFF is none of the levels used here, so the check of old proves that the call stored the
  // previous level.
  KIRQL old = 0xFF;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // APC_LEVEL is 1 and DISPATCH_LEVEL is 2. The refused raise leaves the level alone and is
  // recorded as a violation.
  KeRaiseIrql(APC_LEVEL, &old);  // lower than the current level
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KeLowerIrql(DISPATCH_LEVEL);  // higher than the current level
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ASSERT_EQ(kernel.violations().size(), 2u);
  EXPECT_EQ(kernel.violations()[0].kind, ViolationKind::IrqlRaiseBelowCurrent);
  EXPECT_EQ(kernel.violations()[1].kind, ViolationKind::IrqlLowerAboveCurrent);
}

// A worker that records the level it ran at and can queue its own item again.
struct Worker {
  WORK_QUEUE_ITEM item;
  int runs = 0;
  KIRQL level = 0xFF;
  // Zero runs the item once, a positive number queues it that many more times, and a negative
  // number queues it without end.
  int requeues = 0;

  // The item's parameter is the Worker itself, which is how a static routine reaches its state.
  // The Worker must outlive its place in the queue.
  static VOID PELLIX_STDCALL Run(PVOID parameter) {
    auto* self = static_cast<Worker*>(parameter);
    ++self->runs;
    self->level = KeGetCurrentIrql();
    // A probe for the level: a registry call above passive level would leave a
    // RegistryAbovePassive violation.
    RtlCreateRegistryKey(RTL_REGISTRY_DEVICEMAP, const_cast<PWSTR>(u"Worker"));
    if (self->requeues != 0) {
      if (self->requeues > 0) {
        --self->requeues;
      }
      ExQueueWorkItem(&self->item, DelayedWorkQueue);
    }
  }
};

TEST_F(NtKernelTest, WorkItemsQueuedAtDispatchLevelRunLaterAtPassiveLevel) {
  Worker worker;
  ExInitializeWorkItem(&worker.item, &Worker::Run, &worker);
  {
    NtKernel::AtIrql raised(kernel, DISPATCH_LEVEL);
    ExQueueWorkItem(&worker.item, DelayedWorkQueue);
    // The second call is recorded as a violation and adds nothing, so one item stays pending.
    ExQueueWorkItem(&worker.item, DelayedWorkQueue);  // still queued
  }
  // Neither queueing nor the return to passive level ran the item; the test drains the queue by
  // hand.
  EXPECT_EQ(worker.runs, 0);
  EXPECT_EQ(kernel.pendingWorkItems(), 1u);
  EXPECT_EQ(kernel.violationCount(ViolationKind::WorkItemQueuedTwice), 1u);

  {
    NtKernel::AtIrql raised(kernel, DISPATCH_LEVEL);  // the drain lowers the level itself
    // The worker sees PASSIVE_LEVEL although the caller is at DISPATCH_LEVEL, and the caller's
    // level is back afterwards.
    EXPECT_EQ(kernel.runWorkItems(), 1u);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  }
  EXPECT_EQ(worker.runs, 1);
  EXPECT_EQ(worker.level, PASSIVE_LEVEL);
  EXPECT_EQ(kernel.violationCount(ViolationKind::RegistryAbovePassive), 0u);
  EXPECT_TRUE(kernel.registry().exists("\\Registry\\Machine\\Hardware\\DeviceMap\\Worker"));
  EXPECT_EQ(kernel.runWorkItems(), 0u);
}

TEST_F(NtKernelTest, AnItemMayQueueItselfAgainAndADrainIsBounded) {
  Worker worker;
  worker.requeues = 2;
  ExInitializeWorkItem(&worker.item, &Worker::Run, &worker);
  ExQueueWorkItem(&worker.item, CriticalWorkQueue);
  // The runs see requeues at 2, 1 and 0, and the last one does not queue again. One drain thus
  // also takes items queued while it runs.
  EXPECT_EQ(kernel.runWorkItems(), 3u);
  EXPECT_EQ(kernel.violations().size(), 0u);

  worker.requeues = -1;  // forever
  ExQueueWorkItem(&worker.item, CriticalWorkQueue);
  // The tenth run has queued the item once more before the limit ends the drain, hence the one
  // still pending.
  EXPECT_EQ(kernel.runWorkItems(10), 10u);
  EXPECT_EQ(kernel.pendingWorkItems(), 1u);
  kernel.reboot();  // a restart drops what is queued
  EXPECT_EQ(kernel.pendingWorkItems(), 0u);
  // The restart also clears the link inside the caller's own item, not just the kernel's queue.
  EXPECT_EQ(worker.item.List.Flink, nullptr);
}

TEST_F(NtKernelTest, AnsiToUnicodeAllocatesOrFillsTheCallersBuffer) {
  ANSI_STRING ansi;
  RtlInitString(&ansi, "VEN_1180&DEV_0478");
  // Length leaves out the terminator and MaximumLength includes it.
  EXPECT_EQ(ansi.Length, 17);
  EXPECT_EQ(ansi.MaximumLength, 18);

  UNICODE_STRING wide{};
  // TRUE lets the kernel allocate the text: 17 characters of 2 bytes are 34. The buffer counts as
  // live until RtlFreeUnicodeString.
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(wide.Length, 34);
  EXPECT_EQ(std::u16string(wide.Buffer), u"VEN_1180&DEV_0478");
  EXPECT_EQ(kernel.liveStringBuffers(), 1u);
  RtlFreeUnicodeString(&wide);
  EXPECT_EQ(wide.Buffer, nullptr);
  EXPECT_EQ(kernel.liveStringBuffers(), 0u);

  // 16 bytes: too few for the 34 of the long text, enough for "Scsi" with its terminator, which
  // takes 10.
  WCHAR small[8];
  UNICODE_STRING fixed{0, sizeof small, small};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&fixed, &ansi, FALSE), STATUS_BUFFER_OVERFLOW);
  RtlInitString(&ansi, "Scsi");
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&fixed, &ansi, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(small), u"Scsi");

  // A stack buffer the kernel never allocated, so freeing it is a violation.
  WCHAR own[4] = {u'x', 0};
  UNICODE_STRING foreign{2, sizeof own, own};
  RtlFreeUnicodeString(&foreign);
  EXPECT_EQ(kernel.violationCount(ViolationKind::ForeignStringFree), 1u);
}

TEST(NtStringTest, AppendStaysInsideTheBuffer) {
  WCHAR buffer[128] = {};
  UNICODE_STRING name{0, sizeof buffer, buffer};
  const char16_t* parameters =
      u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\pellix32\\Parameters";
  ASSERT_EQ(RtlAppendUnicodeToString(&name, parameters), STATUS_SUCCESS);
  ASSERT_EQ(RtlAppendUnicodeToString(&name, u"\\PnpInterface"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), std::u16string(parameters) + u"\\PnpInterface");
  EXPECT_EQ(name.Length, std::u16string(buffer).size() * 2);

  WCHAR tiny[6] = {};
  UNICODE_STRING shortName{0, sizeof tiny, tiny};
  ASSERT_EQ(RtlAppendUnicodeToString(&shortName, u"abc"), STATUS_SUCCESS);
  // "abc" uses 6 of the 12 bytes and "defg" needs 8 more. The append is all or nothing: no part of
  // it is written.
  EXPECT_EQ(RtlAppendUnicodeToString(&shortName, u"defg"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(tiny), u"abc");

  UNICODE_STRING init;
  RtlInitUnicodeString(&init, u"Scsi Bus 0");
  EXPECT_EQ(init.Length, 20);
  EXPECT_EQ(init.MaximumLength, 22);
  RtlInitUnicodeString(&init, nullptr);
  EXPECT_EQ(init.Buffer, nullptr);
  EXPECT_EQ(init.Length, 0);
}

struct CompareCase {
  const char16_t* a;
  const char16_t* b;
  SIZE_T count;
  int sign;
};

class WideCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(WideCompare, IgnoresCaseAndStopsAtCountOrEnd) {
  // Only the sign of the result is compared, so it is reduced to -1, 0 or 1.
  int r = _wcsnicmp(GetParam().a, GetParam().b, GetParam().count);
  EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}

// 17 is the length of "VEN_1217&DEV_6872", so the first case matches as a prefix. In the third,
// the string that ends early sorts first. "abc" and "ABD" are equal over 2 characters and differ
// at the third.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideCompare,
    ::testing::Values(CompareCase{u"ven_1217&dev_6872&subsys_0", u"VEN_1217&DEV_6872", 17, 0},
                      CompareCase{u"VEN_1180&DEV_0478", u"VEN_1217&DEV_6872", 17, -1},
                      CompareCase{u"VEN_1217", u"VEN_1217&DEV_6872", 17, -1},
                      CompareCase{u"abc", u"ABD", 2, 0}, CompareCase{u"abd", u"ABC", 3, 1},
                      CompareCase{u"", u"", 5, 0}));

TEST(NtFormatTest, AnsiFormsOfTheDriverTexts) {
  char buffer[64];
  EXPECT_EQ(RtlStringCbPrintfA(buffer, sizeof buffer, "Scsi\\Scsi Port %d", 31), STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "Scsi\\Scsi Port 31");
  EXPECT_EQ(RtlStringCbPrintfA(buffer, sizeof buffer, "%-4s|%04x|%X|%u|%c|%%|%5d", "ab", 0x1A,
                               0xBEEFu, 4000000000u, 'Q', -42),
            STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "ab  |001a|BEEF|4000000000|Q|%|  -42");
  // In the narrow form %ws takes a wide string, and a null string prints as "(null)" instead of
  // being read.
  EXPECT_EQ(
      RtlStringCbPrintfA(buffer, sizeof buffer, "%ws and %s", u"wide", static_cast<char*>(nullptr)),
      STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "wide and (null)");
  EXPECT_EQ(RtlStringCbPrintfA(buffer, sizeof buffer, "%lu %lld", 0xFFFFFFFFu, -5LL),
            STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "4294967295 -5");
}

TEST(NtFormatTest, WideFormAndTruncation) {
  WCHAR wide[32];
  EXPECT_EQ(RtlStringCbPrintfW(wide, sizeof wide, u"Scsi Port %d", 7), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"Scsi Port 7");
  // In the wide form %s takes a wide string, while %S and %hs take narrow ones.
  EXPECT_EQ(RtlStringCbPrintfW(wide, sizeof wide, u"%s/%S/%hs", u"w", "a", "h"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"w/a/h");

  WCHAR small[6];
  EXPECT_EQ(RtlStringCbPrintfW(small, sizeof small, u"Scsi Port %d", 7), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(small), u"Scsi ");  // cut, and terminated inside the buffer
  char one[1];
  // One byte has room for the terminator alone. A size of 0 has not even that, so it is an invalid
  // parameter and not an overflow.
  EXPECT_EQ(RtlStringCbPrintfA(one, sizeof one, "x"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(RtlStringCbPrintfA(one, 0, "x"), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace pellix::sim::nt
