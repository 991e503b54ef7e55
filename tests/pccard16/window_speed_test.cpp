// The Windows 9x 16-bit build's memory-window base and speed: the base from the device node's
// allocated configuration, the Socket Services walk over adapters and windows (enabled bit, base
// in 4096-byte units or whole), the speed code of each index, and the ends of the walk.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "sim/bench/all_builds.h"
#include "platform/w9x_port.h"
#include "sim/win9x/win9x_services.h"

namespace pellix {
namespace {

using sim::w9x::ConfigService;
using sim::w9x::SocketAdapter;
using sim::w9x::SocketWindow;
using sim::w9x::Win9xServices;

constexpr ULONG kBase = 0xD0000;
constexpr UCHAR kOldSpeed = 0x01;

// An adapter extension where the Windows 9x port driver puts it: 0x8C bytes into its record.
class RecordedAdapter {
 public:
  RecordedAdapter(USHORT signature, DEVNODE node) {
    record_ = new (block_ + kRecordAt) W9X_ADAPTER_RECORD{};
    record_->Signature = signature;
    record_->DevNode = node;
    adapter_ =
        new (block_ + kRecordAt + W9X_ADAPTER_RECORD_EXTENSION_OFFSET) w9x_pc16::AdapterExtension{};
  }
  const w9x_pc16::AdapterExtension& adapter() const { return *adapter_; }

 private:
  // The record starts 4 bytes in, so that the extension after it is 16-byte aligned.
  static constexpr size_t kRecordAt = 16 - W9X_ADAPTER_RECORD_EXTENSION_OFFSET % 16;
  alignas(16) unsigned char block_[kRecordAt + W9X_ADAPTER_RECORD_EXTENSION_OFFSET +
                                   sizeof(w9x_pc16::AdapterExtension)];
  W9X_ADAPTER_RECORD* record_;
  w9x_pc16::AdapterExtension* adapter_;
};

// A Windows 9x system with the card's device node and its allocated window, installed for the
// driver routines while it lives.
struct CardSystem {
  CardSystem() {
    node = services.addDevNode(services.rootDevNode(), "Enum\\PCMCIA\\PELLIX-ATA\\0");
    services.setAllocatedMemory(node, {{kBase, 0x1000}});
  }
  ULONG Find(UCHAR speedIndex, USHORT signature = W9X_ADAPTER_RECORD_SIGNATURE) {
    RecordedAdapter recorded(signature, node);
    return w9x_pc16::FindWindowBase(recorded.adapter(), speedIndex);
  }
  std::vector<UCHAR> SpeedsOf(UCHAR adapter) {
    std::vector<UCHAR> speeds;
    for (const SocketWindow& w : services.socketAdapter(adapter).windows) {
      speeds.push_back(w.speed);
    }
    return speeds;
  }
  size_t CallsOf(UCHAR function) const {
    size_t n = 0;
    for (const auto& call : services.socketCalls()) {
      n += call.function == function ? 1 : 0;
    }
    return n;
  }

  Win9xServices services;
  Win9xServices::Scope installed{services};
  DEVNODE node = 0;
};

SocketWindow Window(ULONG base, bool enabled = true, bool whole = false) {
  return SocketWindow{static_cast<UCHAR>(enabled ? SS_WINDOW_ENABLED : 0),
                      static_cast<UCHAR>(whole ? SS_WINDOW_BASE_32 : 0), base, 0x1000, kOldSpeed};
}

TEST(WindowSpeed, EachIndexWritesItsSpeedCode) {
  const UCHAR codes[] = {0x0A, 0x4A, 0x5A, 0x7A};
  for (UCHAR index = 0; index < 4; ++index) {
    SCOPED_TRACE(int{index});
    CardSystem system;
    UCHAR adapter = system.services.addSocketAdapter({1, {Window(kBase)}});
    EXPECT_EQ(system.Find(index), kBase);
    ASSERT_EQ(system.services.setWindowCalls().size(), 1u);
    const auto& set = system.services.setWindowCalls()[0];
    EXPECT_EQ(set.adapter, adapter);
    EXPECT_EQ(set.window, 0);
    EXPECT_EQ(set.after.speed, codes[index]);
    // Everything else as Get Window reported it.
    EXPECT_EQ(set.after.base, kBase);
    EXPECT_EQ(set.after.state, SS_WINDOW_ENABLED);
    EXPECT_EQ(set.after.size, 0x1000u);
  }
}

TEST(WindowSpeed, IndexFourLeavesTheSpeedButGivesTheBase) {
  CardSystem system;
  system.services.addSocketAdapter({1, {Window(kBase)}});
  EXPECT_EQ(system.Find(4), kBase);
  EXPECT_TRUE(system.services.setWindowCalls().empty());
  EXPECT_EQ(system.SpeedsOf(0), std::vector<UCHAR>{kOldSpeed});
  EXPECT_EQ(system.CallsOf(SS_GET_WINDOW), 1u);  // the window is still looked for
}

struct WalkCase {
  const char* name;
  std::vector<SocketAdapter> adapters;
  int setAdapter;  // -1: no window is set
  int setWindow;
};

TEST(WindowSpeed, TheWalkFindsTheEnabledWindowAtTheBase) {
  const WalkCase cases[] = {
      {"base in 4096-byte units", {{1, {Window(kBase)}}}, 0, 0},
      {"base whole in EDI", {{1, {Window(kBase, true, true)}}}, 0, 0},
      {"another base, then the card's", {{1, {Window(0xC8000), Window(kBase)}}}, 0, 1},
      {"disabled at the base, enabled further on",
       {{1, {Window(kBase, false)}}, {2, {Window(0xE0000), Window(kBase)}}},
       1,
       1},
      {"only the first match is set", {{1, {Window(kBase), Window(kBase)}}}, 0, 0},
      {"no window at the base", {{1, {Window(0xC8000), Window(kBase, false)}}}, -1, -1},
      {"an adapter without windows, then the card's", {{1, {}}, {1, {Window(kBase)}}}, 1, 0},
      {"no adapters", {}, -1, -1},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    CardSystem system;
    for (const SocketAdapter& a : c.adapters) {
      system.services.addSocketAdapter(a);
    }
    EXPECT_EQ(system.Find(2), kBase);
    const auto& sets = system.services.setWindowCalls();
    if (c.setAdapter < 0) {
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].adapter, c.setAdapter);
    EXPECT_EQ(sets[0].window, c.setWindow);
    EXPECT_EQ(sets[0].after.speed, 0x5A);
  }
}

TEST(WindowSpeed, AFailingCallEndsTheWalk) {
  {
    // Adapter 1 holds the card's window, but the walk ends before it.
    CardSystem system;
    system.services.addSocketAdapter({1, {Window(0xC8000), Window(0xC9000)}});
    system.services.addSocketAdapter({1, {Window(kBase)}});
    system.services.failSocketCall(SS_GET_WINDOW, 0, 1);
    EXPECT_EQ(system.Find(1), kBase);
    EXPECT_TRUE(system.services.setWindowCalls().empty());
    EXPECT_EQ(system.CallsOf(SS_GET_WINDOW), 2u);
    EXPECT_EQ(system.CallsOf(SS_ADAPTER_INFORMATION), 1u);
  }
  for (UCHAR function : {SS_ADAPTER_INFORMATION, SS_INQUIRE_ADAPTER}) {
    SCOPED_TRACE(int{function});
    CardSystem system;
    system.services.addSocketAdapter({1, {Window(0xC8000)}});
    system.services.addSocketAdapter({1, {Window(kBase)}});
    system.services.failSocketCall(function, 1);
    EXPECT_EQ(system.Find(1), kBase);
    EXPECT_TRUE(system.services.setWindowCalls().empty());
  }
}

TEST(WindowSpeed, TheAdapterLoopStopsAt255) {
  // Every adapter number answers: the walk ends after number 255 instead of wrapping to 0.
  CardSystem system;
  for (int i = 0; i < 256; ++i) {
    system.services.addSocketAdapter({1, {}});
  }
  EXPECT_EQ(system.Find(0), kBase);
  EXPECT_EQ(system.CallsOf(SS_ADAPTER_INFORMATION), 256u);
}

TEST(WindowSpeed, WithoutSocketServicesTheBaseStillComes) {
  CardSystem system;
  system.services.addSocketAdapter({1, {Window(kBase)}});
  system.services.setSocketServicesPresent(false);
  EXPECT_EQ(system.Find(0), kBase);
  system.services.setCardServicesPresent(false);
  EXPECT_EQ(system.Find(0), kBase);
  EXPECT_TRUE(system.services.socketCalls().empty());
}

TEST(WindowSpeed, NoBaseWithoutAnAllocatedWindowOrDeviceNode) {
  {
    // No signature: the record is not the port driver's, so there is no device node.
    CardSystem system;
    system.services.addSocketAdapter({1, {Window(kBase)}});
    EXPECT_EQ(system.Find(0, 0x1234), 0u);
    EXPECT_TRUE(system.services.configCalls().empty());
    system.services.failConfig(ConfigService::GetAllocLogConf, system.node, CR_NO_MORE_LOG_CONF);
    EXPECT_EQ(system.Find(0), 0u);
    EXPECT_TRUE(system.services.socketCalls().empty());
  }
  {
    CardSystem system;
    system.services.setAllocatedMemory(system.node, {});  // no memory windows allocated
    system.services.addSocketAdapter({1, {Window(0)}});
    EXPECT_EQ(system.Find(0), 0u);
    EXPECT_TRUE(system.services.socketCalls().empty());
  }
}

TEST(WindowSpeed, TheFirstAllocatedWindowIsTheBase) {
  CardSystem system;
  system.services.setAllocatedMemory(system.node, {{0xE0000, 0x1000}, {kBase, 0x1000}});
  system.services.addSocketAdapter({1, {Window(kBase), Window(0xE0000)}});
  EXPECT_EQ(system.Find(3), 0xE0000u);
  ASSERT_EQ(system.services.setWindowCalls().size(), 1u);
  EXPECT_EQ(system.services.setWindowCalls()[0].window, 1);
}

}  // namespace
}  // namespace pellix
