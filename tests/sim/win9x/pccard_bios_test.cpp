// Card Services and Socket Services, the PCI BIOS through Exec_VxD_Int and _MapPhysToLinear of
// the Windows 9x substitute, called through the platform routines.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/w9x_services.h"
#include "sim/hw/address_token.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_bus.h"
#include "sim/win9x/win9x_services.h"

namespace pellix::sim::w9x {
namespace {

class Win9xPcCardTest : public ::testing::Test {
 protected:
  Win9xServices system;
  // Declared after system, so the services are installed once they exist and withdrawn before they
  // are destroyed.
  Win9xServices::Scope installed{system};

  // Card Services function 0x23 as a driver asks it: handle 0, the 32-bit argument 3, length 2.
  VXD_REGS AskForSocketServices() {
    // The argument travels by address, so it needs a variable of its own.
    ULONG argument = CS_SOCKET_SERVICES_ENTRY_ARGUMENT;
    VXD_REGS out{};
    PCCARD_Card_Services(CS_GET_SOCKET_SERVICES_FUNCTION, 0, &argument, 2, &out);
    return out;
  }

  // Puts the function in AH, the adapter in AL and the window in BH. The other registers start at
  // zero, carry included, so a carry seen afterwards was set by the call.
  static VXD_REGS Call(UCHAR function, UCHAR adapter, UCHAR window = 0) {
    VXD_REGS r{};
    r.SetAh(function);
    r.SetAl(adapter);
    r.SetBh(window);
    return r;
  }
};

TEST_F(Win9xPcCardTest, CardServicesHandOutTheSocketServicesEntry) {
  VXD_REGS out = AskForSocketServices();
  EXPECT_FALSE(out.Carry());
  EXPECT_EQ(out.Esi, Win9xServices::kSocketServicesEntry);

  // Missing Socket Services are no failure of the call: carry stays clear and the entry is 0, so a
  // caller has to check both.
  system.setSocketServicesPresent(false);
  out = AskForSocketServices();
  EXPECT_FALSE(out.Carry());
  EXPECT_EQ(out.Esi, 0u);

  system.setCardServicesPresent(false);
  out = AskForSocketServices();
  EXPECT_TRUE(out.Carry());

  system.setCardServicesPresent(true);
  ULONG other = 4;
  PCCARD_Card_Services(CS_GET_SOCKET_SERVICES_FUNCTION, 0, &other, 2, &out);
  EXPECT_TRUE(out.Carry());
  // Refused requests are logged too: the two that succeeded, the one without Card Services and the
  // one with argument 4.
  ASSERT_EQ(system.cardServicesCalls().size(), 4u);
  EXPECT_EQ(system.cardServicesCalls()[0].function, 0x23);
  EXPECT_EQ(system.cardServicesCalls()[0].length, 2);
}

TEST_F(Win9xPcCardTest, InquireAdapterFillsTheBufferAndCountsWindows) {
  system.addSocketAdapter({2, {SocketWindow{}, SocketWindow{}, SocketWindow{}}});
  std::array<UCHAR, 16> buffer{};
  // The filler makes a write past the reported length visible, since byte 14 must still hold it.
  buffer.fill(0xEE);
  USHORT length = SS_INQUIRE_ADAPTER_LENGTH;
  // The first word of the buffer passes its length in, so it has to be set before the call.
  std::memcpy(buffer.data(), &length, sizeof length);
  VXD_REGS r = Call(SS_INQUIRE_ADAPTER, 0);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &r, buffer.data());
  EXPECT_FALSE(r.Carry());
  EXPECT_EQ(r.Bh(), 3);  // windows
  EXPECT_EQ(r.Bl(), 2);  // sockets
  EXPECT_EQ(buffer[0] | buffer[1] << 8, 14);
  EXPECT_EQ(buffer[2] | buffer[3] << 8, 14);
  EXPECT_EQ(buffer[14], 0xEE);  // nothing past the 14 bytes

  VXD_REGS info = Call(SS_ADAPTER_INFORMATION, 1);  // no adapter 1
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &info, nullptr);
  EXPECT_TRUE(info.Carry());
  // Adapter 0 exists, so only the wrong entry address can make this call fail.
  VXD_REGS wrongEntry = Call(SS_ADAPTER_INFORMATION, 0);
  SocketServicesCall(0x1234, &wrongEntry, nullptr);
  EXPECT_TRUE(wrongEntry.Carry());
}

// Pairs a window with the registers expected for it. The base comes back in pages unless the
// window carries the 32-bit flag.
struct WindowCase {
  SocketWindow window;
  ULONG edi;  // as get window returns it
  USHORT cx;
};

class Win9xWindowEncoding : public Win9xPcCardTest,
                            public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Win9xWindowEncoding, GetWindowReportsTheBaseInPagesOrWhole) {
  system.addSocketAdapter({1, {GetParam().window}});
  VXD_REGS r = Call(SS_GET_WINDOW, 0, 0);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &r, nullptr);
  ASSERT_FALSE(r.Carry());
  EXPECT_EQ(r.Dh(), GetParam().window.state);
  EXPECT_EQ(r.Bl(), GetParam().window.flags);
  EXPECT_EQ(r.Dl(), GetParam().window.speed);
  EXPECT_EQ(r.Edi, GetParam().edi);
  EXPECT_EQ(r.Cx(), GetParam().cx);
}

// In the first two cases base 0xD0000 comes back as page 0xD0. Sizes 0x1000 and 0x2000 give 1 and
// 2 in CX. With the 32-bit flag EDI holds 0xE0001000 whole, while CX still counts pages.
INSTANTIATE_TEST_SUITE_P(
    Windows, Win9xWindowEncoding,
    ::testing::Values(WindowCase{{SS_WINDOW_ENABLED, 0, 0xD0000, 0x1000, 0x0A}, 0xD0, 1},
                      WindowCase{{0, 0, 0xD0000, 0x2000, 0x4A}, 0xD0, 2},
                      WindowCase{{SS_WINDOW_ENABLED, SS_WINDOW_BASE_32, 0xE0001000, 0x1000, 0x7A},
                                 0xE0001000,
                                 1}));

// The search the memory-window speed step makes: every window of every adapter, until a
// failure, and one set-window call with the registers of get window and a new speed.
TEST_F(Win9xPcCardTest, WindowWalkAndSetWindow) {
  system.addSocketAdapter({1, {SocketWindow{SS_WINDOW_ENABLED, 0, 0xC8000, 0x1000, 0x0A}}});
  // Both windows here have the wanted base, one disabled and one enabled, so a walk that looked at
  // the base alone would stop one window too early.
  system.addSocketAdapter(
      {2,
       {SocketWindow{0, 0, 0xD0000, 0x1000, 0x0A},  // disabled, right base
        SocketWindow{SS_WINDOW_ENABLED, SS_WINDOW_BASE_32, 0xD0000, 0x1000, 0x0A}}});
  ASSERT_EQ(AskForSocketServices().Esi, Win9xServices::kSocketServicesEntry);

  int windowsSeen = 0;
  bool set = false;
  // The loop has no adapter count to go by: it ends when a window has been set or when an adapter
  // number past the last one returns carry.
  for (UCHAR adapter = 0; !set; ++adapter) {
    // Built anew for each adapter, because the inquiry writes into it and needs the length in its
    // first word again. Seven words make the 14 bytes it fills.
    USHORT header[7] = {SS_INQUIRE_ADAPTER_LENGTH};
    VXD_REGS info = Call(SS_ADAPTER_INFORMATION, adapter);
    SocketServicesCall(Win9xServices::kSocketServicesEntry, &info, nullptr);
    VXD_REGS inquire = Call(SS_INQUIRE_ADAPTER, adapter);
    SocketServicesCall(Win9xServices::kSocketServicesEntry, &inquire, header);
    if (info.Carry() || inquire.Carry()) {
      break;
    }
    // BH of the inquiry is the window count, so valid window numbers run from 0 to BH - 1.
    for (UCHAR w = 0; w < inquire.Bh() && !set; ++w) {
      VXD_REGS window = Call(SS_GET_WINDOW, adapter, w);
      SocketServicesCall(Win9xServices::kSocketServicesEntry, &window, nullptr);
      ASSERT_FALSE(window.Carry());
      ++windowsSeen;
      // Brings both encodings to a byte address before comparing: page 0xD0 and a whole EDI of
      // 0xD0000 name the same base.
      ULONG base =
          (window.Bl() & SS_WINDOW_BASE_32) != 0 ? window.Edi : ULONG{window.Di()} * SS_WINDOW_UNIT;
      if ((window.Dh() & SS_WINDOW_ENABLED) != 0 && base == 0xD0000) {
        // Only the function and the speed change. AL and BH still name the adapter and window, and
        // the remaining registers hand back the state, base and size just read, so set window
        // leaves those as they were.
        window.SetAh(SS_SET_WINDOW);
        window.SetDl(0x5A);
        SocketServicesCall(Win9xServices::kSocketServicesEntry, &window, nullptr);
        EXPECT_FALSE(window.Carry());
        set = true;
      }
    }
  }
  EXPECT_TRUE(set);
  // One window on adapter 0 and two on adapter 1, the last being the one that was set.
  EXPECT_EQ(windowsSeen, 3);
  ASSERT_EQ(system.setWindowCalls().size(), 1u);
  const SetWindowCall& call = system.setWindowCalls()[0];
  EXPECT_EQ(call.adapter, 1);
  EXPECT_EQ(call.window, 1);
  EXPECT_EQ(call.before.speed, 0x0A);
  EXPECT_EQ(call.after.speed, 0x5A);
  EXPECT_EQ(call.after.base, 0xD0000u);  // everything else as it was
  EXPECT_EQ(call.after.state, SS_WINDOW_ENABLED);
  EXPECT_EQ(system.socketAdapter(1).windows[1].speed, 0x5A);
  EXPECT_EQ(system.socketAdapter(1).windows[0].speed, 0x0A);
}

TEST_F(Win9xPcCardTest, InjectedSocketFailuresSetCarry) {
  system.addSocketAdapter({1, {SocketWindow{}, SocketWindow{}}});
  // The failure is aimed at window 1 of adapter 0, so window 0 must still answer.
  system.failSocketCall(SS_GET_WINDOW, 0, 1);
  VXD_REGS first = Call(SS_GET_WINDOW, 0, 0);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &first, nullptr);
  EXPECT_FALSE(first.Carry());
  VXD_REGS second = Call(SS_GET_WINDOW, 0, 1);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &second, nullptr);
  EXPECT_TRUE(second.Carry());
  // Two windows exist, so number 2 fails by itself, without an injected failure.
  VXD_REGS beyond = Call(SS_GET_WINDOW, 0, 2);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &beyond, nullptr);
  EXPECT_TRUE(beyond.Carry());
  system.failSocketCall(SS_INQUIRE_ADAPTER);
  USHORT header[7] = {SS_INQUIRE_ADAPTER_LENGTH};
  VXD_REGS inquire = Call(SS_INQUIRE_ADAPTER, 0);
  SocketServicesCall(Win9xServices::kSocketServicesEntry, &inquire, header);
  EXPECT_TRUE(inquire.Carry());
  // Failed calls are logged as well: three get-window calls and one inquiry.
  EXPECT_EQ(system.socketCalls().size(), 4u);
  EXPECT_TRUE(system.setWindowCalls().empty());
}

// ---- PCI BIOS ----

class ConfigSpace : public PciFunction {
 public:
  // Vendor and device identifiers take the first two words of configuration space; the rest reads
  // as zero until written.
  ConfigSpace(uint16_t vendor, uint16_t device) {
    bytes_.fill(0);
    std::memcpy(&bytes_[0], &vendor, 2);
    std::memcpy(&bytes_[2], &device, 2);
  }
  // An 8-bit offset cannot leave the 256-byte array, so no range check is needed.
  uint8_t configRead8(uint8_t offset) override { return bytes_[offset]; }
  void configWrite8(uint8_t offset, uint8_t value) override { bytes_[offset] = value; }

 private:
  std::array<uint8_t, 256> bytes_;
};

// One search and its expected answer. BH and BL are compared only when carry is clear, so the
// failing cases leave them 0.
struct FindCase {
  USHORT vendor;
  USHORT device;
  USHORT index;
  UCHAR ah;
  bool carry;
  UCHAR bh;
  UCHAR bl;
};

class Win9xPciBios : public ::testing::TestWithParam<FindCase> {
 protected:
  Win9xPciBios() {
    // The same identifiers appear again on bus 3, which lets the index select between two matches.
    bus.place({0, 7, 0}, std::make_unique<ConfigSpace>(0x8086, 0x1235));
    bus.place({2, 0, 0}, std::make_unique<ConfigSpace>(0x1145, 0x8008));
    bus.place({3, 5, 2}, std::make_unique<ConfigSpace>(0x8086, 0x1235));
    system.attachPciBus(&bus);
  }
  // Declared before system, which is given its address, so the bus is destroyed after it.
  PciBus bus;
  Win9xServices system;
  Win9xServices::Scope installed{system};
};

TEST_P(Win9xPciBios, FindDeviceAnswersFromTheBus) {
  const FindCase& c = GetParam();
  VXD_REGS r{};
  r.SetAh(PCI_FUNCTION_ID);
  r.SetAl(PCI_FIND_DEVICE);
  r.SetCx(c.device);
  r.SetDx(c.vendor);
  r.SetSi(c.index);
  // Starts BX at a value no case expects, so a call that left it untouched could not pass for an
  // answer.
  r.SetBx(0xFFFF);
  Exec_VxD_Int(PCI_BIOS_INTERRUPT, &r);
  EXPECT_EQ(r.Ah(), c.ah);
  EXPECT_EQ(r.Carry(), c.carry);
  if (!c.carry) {
    EXPECT_EQ(r.Bh(), c.bh);
    EXPECT_EQ(r.Bl(), c.bl);
  }
  ASSERT_EQ(system.interruptCalls().size(), 1u);
  // A search that finds nothing still counts as handled: the BIOS answered, with an error code in
  // AH.
  EXPECT_TRUE(system.interruptCalls()[0].handled);
  EXPECT_EQ(system.interruptCalls()[0].in.Dx(), c.vendor);
}

// BH is the bus and BL the device shifted left by three with the function below it: device 5,
// function 2 gives 0x2A. Index 2 runs past the two matching functions, and vendor 0xFFFF is
// refused with a code of its own.
INSTANTIATE_TEST_SUITE_P(
    Devices, Win9xPciBios,
    ::testing::Values(FindCase{0x8086, 0x1235, 0, PCI_SUCCESSFUL, false, 0, 7 << 3},
                      FindCase{0x8086, 0x1235, 1, PCI_SUCCESSFUL, false, 3, 5 << 3 | 2},
                      FindCase{0x8086, 0x1235, 2, PCI_DEVICE_NOT_FOUND, true, 0, 0},
                      FindCase{0x1145, 0x8008, 0, PCI_SUCCESSFUL, false, 2, 0},
                      FindCase{0x1180, 0x0478, 0, PCI_DEVICE_NOT_FOUND, true, 0, 0},
                      FindCase{0xFFFF, 0x1235, 0, PCI_BAD_VENDOR_ID, true, 0, 0}));

TEST(Win9xInterruptTest, WithoutAPciBiosOrForOtherInterruptsCarryIsSet) {
  Win9xServices system;
  Win9xServices::Scope installed(system);
  VXD_REGS r{};
  r.SetAh(PCI_FUNCTION_ID);
  r.SetAl(PCI_BIOS_PRESENT);
  Exec_VxD_Int(PCI_BIOS_INTERRUPT, &r);
  EXPECT_FALSE(r.Carry());
  EXPECT_EQ(r.Edx, 0x20494350u);  // "PCI "

  system.setPciBiosPresent(false);
  // The copy starts with carry clear, so the carry checked below comes from this call. AH is
  // loaded again because the BIOS returns its status there.
  VXD_REGS absent = r;
  absent.SetAh(PCI_FUNCTION_ID);
  absent.SetAl(PCI_FIND_DEVICE);
  Exec_VxD_Int(PCI_BIOS_INTERRUPT, &absent);
  EXPECT_TRUE(absent.Carry());
  VXD_REGS video{};
  Exec_VxD_Int(0x10, &video);
  EXPECT_TRUE(video.Carry());
  EXPECT_FALSE(system.interruptCalls().back().handled);
}

// ---- Memory mapping ----

TEST(Win9xMappingTest, MapsBackedRangesToMemoryTokensAndFailsOtherwise) {
  Win9xServices system;
  Win9xServices::Scope installed(system);
  // With no memory attached, the mapping succeeds without a check for backing.
  EXPECT_EQ(_MapPhysToLinear(0xD0000, 4096, 0),
            reinterpret_cast<ULONG_PTR>(pellix::sim::MemoryToken(0xD0000)));

  MemorySpace memory;
  memory.mapRam(0xD0000, 0x1000);
  system.attachMemory(&memory);
  ULONG_PTR linear = _MapPhysToLinear(0xD0000, 4096, 0);
  EXPECT_TRUE(pellix::sim::IsMemoryToken(reinterpret_cast<void*>(linear)));
  EXPECT_EQ(pellix::sim::TokenAddress(reinterpret_cast<void*>(linear)), 0xD0000u);
  // The range would end at 0xD1800, while the RAM ends at 0xD1000; a partly backed range fails as
  // a whole.
  EXPECT_EQ(_MapPhysToLinear(0xD0800, 4096, 0), MAP_PHYS_TO_LINEAR_FAILED);  // runs past the RAM
  EXPECT_EQ(_MapPhysToLinear(0xE0000, 16, 0), MAP_PHYS_TO_LINEAR_FAILED);
  EXPECT_EQ(_MapPhysToLinear(0xD0000, 0, 0), MAP_PHYS_TO_LINEAR_FAILED);

  // Fails just the next mapping, which answers 0; the same request then gives the earlier address
  // again.
  system.failMapping(0, 1);
  EXPECT_EQ(_MapPhysToLinear(0xD0000, 4096, 0), 0u);
  EXPECT_EQ(_MapPhysToLinear(0xD0000, 4096, 0), linear);  // only once
  // Counts every request, refused ones included: one before the memory was attached, four after it
  // and two around the injected failure.
  ASSERT_EQ(system.mapCalls().size(), 7u);
  EXPECT_EQ(system.mapCalls()[1].physical, 0xD0000u);
  EXPECT_EQ(system.mapCalls()[1].length, 4096u);
}

}  // namespace
}  // namespace pellix::sim::w9x
