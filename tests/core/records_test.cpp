// The driver records of each build: which fields a build has, where the build-specific fields
// stand, how much IDENTIFY data each build keeps, and the sizes registered for the per-unit and
// per-request records.
#include <gtest/gtest.h>

#include <cstddef>

#include "sim/bench/all_builds.h"

namespace pellix {
namespace {

// Field presence, answered for a build's AdapterExtension type.
struct Presence {
  // Every flag starts false, so a build's expected value names only the fields it has. A new flag
  // needs its line in PresenceOf as well: without it the flag stays false for every build, and a
  // build that has the field can't match an expected value that names it.
  bool memoryWindow = false;
  bool controlBase = false;
  bool accessMode = false;
  bool windowBase = false;
  bool transferMethod = false;
  bool cardSocket = false;
  bool noInterruptOption = false;
  bool uncachedBuffer = false;
  bool adapterDevNode = false;
  bool inquiryFormat = false;
  bool fdisk95Option = false;
  bool controllerVariant = false;
  bool pciLocation = false;
  bool adapterStopped = false;
  bool pioBusMasterActive = false;
  bool deviceMapWritten = false;
  bool operator==(const Presence&) const = default;
};

// Each requires-expression is true when naming that member of E compiles. Since E is a template
// parameter, a missing member gives false instead of a compile error. The parameter e is never
// created, so no extension is built and the whole answer is a compile-time constant.
template <typename E>
constexpr Presence PresenceOf() {
  Presence p{};
  // clang-format off
  p.memoryWindow = requires(E e) { e.MemoryWindow; };
  p.controlBase = requires(E e) { e.ControlBase; };
  p.accessMode = requires(E e) { e.AccessMode; };
  p.windowBase = requires(E e) { e.WindowBase; };
  p.transferMethod = requires(E e) { e.TransferMethod; };
  p.cardSocket = requires(E e) { e.CardSocket; };
  p.noInterruptOption = requires(E e) { e.NoInterruptOption; };
  p.uncachedBuffer = requires(E e) { e.UncachedBuffer; };
  p.adapterDevNode = requires(E e) { e.AdapterDevNode; };
  p.inquiryFormat = requires(E e) { e.InquiryFormat; };
  p.fdisk95Option = requires(E e) { e.Fdisk95Option; };
  p.controllerVariant = requires(E e) { e.ControllerVariant; };
  // One flag stands for three members and is true only when all three exist; a record with just
  // PciBus would read the same as one with none.
  p.pciLocation = requires(E e) { e.PciBus; e.PciDevice; e.PciFunction; };
  p.adapterStopped = requires(E e) { e.AdapterStopped; };
  p.pioBusMasterActive = requires(E e) { e.PioBusMasterActive; };
  p.deviceMapWritten = requires(E e) { e.DeviceMapWritten; };
  // clang-format on
  return p;
}

// The fields each build has beyond the common ones (every other one is absent).
constexpr Presence kW9xCardBusFields = {.memoryWindow = true,
                                        .transferMethod = true,
                                        .uncachedBuffer = true,
                                        .adapterDevNode = true,
                                        .inquiryFormat = true};
// Designated initializers must follow the declaration order in Presence, so a new flag goes in the
// same relative place here as there.
constexpr Presence kNtCardBusFields = {.memoryWindow = true,
                                       .transferMethod = true,
                                       .uncachedBuffer = true,
                                       .inquiryFormat = true,
                                       .fdisk95Option = true,
                                       .controllerVariant = true,
                                       .pciLocation = true,
                                       .adapterStopped = true,
                                       .pioBusMasterActive = true,
                                       .deviceMapWritten = true};
constexpr Presence kW9xPc16Fields = {.controlBase = true,
                                     .accessMode = true,
                                     .windowBase = true,
                                     .cardSocket = true,
                                     .noInterruptOption = true};
constexpr Presence kNtPc16Fields = {.controlBase = true,
                                    .accessMode = true,
                                    .windowBase = true,
                                    .noInterruptOption = true,
                                    .inquiryFormat = true,
                                    .fdisk95Option = true,
                                    .adapterStopped = true,
                                    .deviceMapWritten = true};

// The defaulted comparison covers all the flags, so a field that appears in the wrong build fails
// just as a missing one does. Presence has no printer, so GoogleTest shows a mismatch as raw
// bytes, in the order the flags are declared.
TEST(AdapterExtension, EachBuildHasItsOwnFields) {
  EXPECT_EQ(PresenceOf<w9x_cardbus::AdapterExtension>(), kW9xCardBusFields);
  EXPECT_EQ(PresenceOf<nt_cardbus::AdapterExtension>(), kNtCardBusFields);
  EXPECT_EQ(PresenceOf<w9x_pc16::AdapterExtension>(), kW9xPc16Fields);
  EXPECT_EQ(PresenceOf<nt_pc16::AdapterExtension>(), kNtPc16Fields);
}

TEST(AdapterExtension, DeviceIdentifyKeepsTheBuildsLeadingBytes) {
  // sizeof does not evaluate its operand, so no extension is constructed here. Index 0 picks the
  // record of one device out of the array; 138 bytes are 69 IDENTIFY words, 0 to 68.
  EXPECT_EQ(sizeof(w9x_cardbus::AdapterExtension{}.DeviceIdentify[0]), 138u);
  EXPECT_EQ(sizeof(nt_cardbus::AdapterExtension{}.DeviceIdentify[0]), 138u);
  // 124 bytes are 62 words, 0 to 61, which still takes in the LBA sector count in words 60 and 61;
  // the 118 bytes of the next build end before it.
  EXPECT_EQ(sizeof(nt_pc16::AdapterExtension{}.DeviceIdentify[0]), 124u);
  EXPECT_EQ(sizeof(w9x_pc16::AdapterExtension{}.DeviceIdentify[0]), 118u);
  // Words 0 to 58 in the smallest: word 59 and above are not kept there.
  EXPECT_EQ(w9x_pc16::kIdentifyWordsKept, 59u);
  // Room for a complete IDENTIFY reply of 256 words, while the record of each device holds only
  // the leading 138 bytes.
  EXPECT_EQ(sizeof(w9x_cardbus::AdapterExtension{}.IdentifyBuffer), 512u);
}

// Build-specific fields stand where their builds place them.
TEST(AdapterExtension, BuildSpecificFieldsStandInTheirPlaces) {
  using Pc16 = w9x_pc16::AdapterExtension;
  // These checks fix the order of fields, not their exact offsets: a field added between two of
  // them passes, while moving one past its neighbour fails.
  EXPECT_LT(offsetof(Pc16, TapeMotionPending), offsetof(Pc16, AccessMode));
  EXPECT_LT(offsetof(Pc16, WindowBase), offsetof(Pc16, MultipleSectors));
  EXPECT_LT(offsetof(Pc16, PollDevice), offsetof(Pc16, CardSocket));
  EXPECT_LT(offsetof(Pc16, SavedSocketTiming), offsetof(Pc16, BlockLengthBE));
  // Together with the next line this holds NoInterruptOption between two neighbours.
  EXPECT_LT(offsetof(Pc16, LongTimeoutQuirk), offsetof(Pc16, NoInterruptOption));
  EXPECT_LT(offsetof(Pc16, NoInterruptOption), offsetof(Pc16, PacketDataLength));
  EXPECT_EQ(sizeof(Pc16{}.SavedSocketTiming), 6u);

  using NtCardBus = nt_cardbus::AdapterExtension;
  // TransferMethod stands between TapeMotionPending and MultipleSectors, the same two fields that
  // serve as neighbours for AccessMode and WindowBase in the 16-bit record above.
  EXPECT_LT(offsetof(NtCardBus, TapeMotionPending), offsetof(NtCardBus, TransferMethod));
  EXPECT_LT(offsetof(NtCardBus, TransferMethod), offsetof(NtCardBus, MultipleSectors));
  EXPECT_LT(offsetof(NtCardBus, LatencyTimer), offsetof(NtCardBus, PacketDataLength));
  EXPECT_LT(offsetof(NtCardBus, PciFunction), offsetof(NtCardBus, AdapterStopped));
  EXPECT_LT(offsetof(NtCardBus, PioBusMasterActive), offsetof(NtCardBus, DeviceMapWritten));

  using W9xCardBus = w9x_cardbus::AdapterExtension;
  // AdapterDevNode is held from both sides, after CurrentLun and before DmaProgress.
  EXPECT_LT(offsetof(W9xCardBus, CurrentLun), offsetof(W9xCardBus, AdapterDevNode));
  EXPECT_LT(offsetof(W9xCardBus, AdapterDevNode), offsetof(W9xCardBus, DmaProgress));
}

TEST(RequestRecords, SizesRegisteredPerBusMode) {
  EXPECT_EQ(w9x_cardbus::kLunExtensionSize, 24u);
  EXPECT_EQ(nt_cardbus::kLunExtensionSize, 24u);
  EXPECT_EQ(w9x_pc16::kLunExtensionSize, 4u);
  EXPECT_EQ(nt_pc16::kLunExtensionSize, 4u);
  // The registered size may be larger than the record but never smaller, because the port driver
  // reserves only the registered number of bytes for each logical unit and a larger record would
  // run past them.
  EXPECT_LE(sizeof(nt_cardbus::LunExtension), nt_cardbus::kLunExtensionSize);
  EXPECT_LE(sizeof(nt_pc16::LunExtension), nt_pc16::kLunExtensionSize);
  // The record and its registered size are checked against the same number, so a change to
  // SrbExtension has to be carried into kSrbExtensionSize too.
  EXPECT_EQ(sizeof(w9x_cardbus::SrbExtension), 152u);
  EXPECT_EQ(w9x_cardbus::kSrbExtensionSize, 152u);
  // With zero registered, the 16-bit builds get no per-request memory from the port driver, so
  // state of a request has to live elsewhere.
  EXPECT_EQ(w9x_pc16::kSrbExtensionSize, 0u);
  EXPECT_EQ(nt_pc16::kSrbExtensionSize, 0u);
  // The 16-bit builds keep the smaller adapter record.
  EXPECT_LT(sizeof(nt_pc16::AdapterExtension), sizeof(nt_cardbus::AdapterExtension));
  EXPECT_LT(sizeof(w9x_pc16::AdapterExtension), sizeof(w9x_cardbus::AdapterExtension));
}

TEST(GlobalState, EachAdapterHasItsOwnScratchBufferAndEachBuildItsPc98Flag) {
  EXPECT_EQ(w9x_cardbus::kScratchBufferSize, 512u);
  EXPECT_EQ(nt_pc16::kScratchBufferSize, 512u);
  // Two adapters of one driver never share the reply of a request in progress.
  // Two adapters of one driver never share the reply of a request in progress: the buffer is
  // part of the extension the port driver gives each adapter.
  EXPECT_LE(offsetof(nt_cardbus::AdapterExtension, ScratchBuffer) + 512,
            sizeof(nt_cardbus::AdapterExtension));
  // The offset plus 512 is the end of the buffer; it must not pass the end of the record.
  EXPECT_LE(offsetof(w9x_pc16::AdapterExtension, ScratchBuffer) + 512,
            sizeof(w9x_pc16::AdapterExtension));
  // Compares addresses, not values, since both flags can hold 0 at once. Separate variables keep
  // discovery in one build from changing what another build sees when both are linked into one
  // program.
  EXPECT_NE(&w9x_pc16::Pc98Machine, &nt_pc16::Pc98Machine);
  // The flag is a global of the process, so this holds only while no test run earlier in the same
  // process has left it nonzero.
  EXPECT_EQ(nt_pc16::Pc98Machine, 0);  // set only by adapter discovery
}

}  // namespace
}  // namespace pellix
