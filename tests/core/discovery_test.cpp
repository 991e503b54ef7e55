// Device discovery and identification on the simulated machine: HwInitialize of the CardBus
// builds through the substitute port driver, and the discovery routines of every build with the
// register bases set by hand.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/cardbus_bench.h"

namespace pellix {
namespace {

using test_support::CardBusBench;
using test_support::CardBusSetup;

struct NtCardBus {
  using Extension = nt_cardbus::AdapterExtension;
  static const test_support::Build& build() { return test_support::kNtCardBus; }
  static UCHAR& pc98() { return nt_cardbus::Pc98Machine; }
};
struct W9xCardBus {
  using Extension = w9x_cardbus::AdapterExtension;
  static const test_support::Build& build() { return test_support::kW9xCardBus; }
  static UCHAR& pc98() { return w9x_cardbus::Pc98Machine; }
};

template <typename T>
class CardBusInitialize : public ::testing::Test {
 protected:
  using Extension = typename T::Extension;
  void SetUp() override { T::pc98() = 0; }

  CardBusBench& Bench(CardBusSetup setup = {}) {
    bench_.emplace(T::build(), std::move(setup));
    return *bench_;
  }
  Extension& Ext() { return bench_->template extension<Extension>(); }

  std::optional<CardBusBench> bench_;
};

using CardBusBuilds = ::testing::Types<NtCardBus, W9xCardBus>;
TYPED_TEST_SUITE(CardBusInitialize, CardBusBuilds);

TYPED_TEST(CardBusInitialize, FindsAndSetsUpAnAtaDisk) {
  CardBusBench& bench = this->Bench();
  bench.attachDisk(0);
  bench.start();
  ASSERT_TRUE(bench.found());
  auto& a = this->Ext();
  EXPECT_EQ(a.DevicePresent[0], 1);
  EXPECT_EQ(a.DeviceIsAtapi[0], 0);
  EXPECT_EQ(a.DevicePresent[1], 0);
  EXPECT_EQ(a.MultipleSectors[0], 8);
  EXPECT_EQ(a.InterruptState, 0xFF);
  EXPECT_EQ(bench.card().interruptControl(), 0x05);
  EXPECT_EQ(a.ControlImage & 0x08, 0x08);
  EXPECT_EQ(a.TimingValue[0], bench.card().timing(0));
}

}  // namespace
}  // namespace pellix
