// One driver build on the simulated machine, for tests that run its routines directly or hand it
// requests through the substitute port driver: the card in the build's bus mode, the devices the
// test attaches, and an adapter whose register bases are set from the card's ports by hand (the
// test's own HwFindAdapter and HwInitialize leave every other field for the test to set).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bench/all_builds.h"
#include "sim/hw/address_token.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "sim/hw/machine.h"
#include "sim/nt/nt_kernel.h"
#include "sim/port/port_driver.h"
#include "tests/support/builds.h"

namespace pellix::test_support {

// The routines of one build that the core tests call, under common names.
#define PELLIX_CORE_BUILD_TRAITS(ns, descriptor)                       \
  using Adapter = ns::AdapterExtension;                                \
  using Lun = ns::LunExtension;                                        \
  static constexpr bool kCardBus = ns::kCardBus;                       \
  static constexpr bool kHostNt = ns::kHostNt;                         \
  static constexpr ULONG kSrbExtensionSize = ns::kSrbExtensionSize;    \
  static const Build& build() {                                        \
    return descriptor;                                                 \
  }                                                                    \
  static void SelectDevice(const Adapter& a, ULONG d) {                \
    ns::SelectDevice(a, d);                                            \
  }                                                                    \
  static UCHAR WaitNotBusy(PUCHAR port) {                              \
    return ns::WaitNotBusy(port);                                      \
  }                                                                    \
  static UCHAR WaitCommandDone(const Adapter& a) {                     \
    return ns::WaitCommandDone(a);                                     \
  }                                                                    \
  static void AtapiSoftReset(const Adapter& a, ULONG d) {              \
    ns::AtapiSoftReset(a, d);                                          \
  }                                                                    \
  static bool QuickChannelReset(const Adapter& a) {                    \
    return ns::QuickChannelReset(a);                                   \
  }                                                                    \
  static void ChannelReset(const Adapter& a) {                         \
    ns::ChannelReset(a);                                               \
  }                                                                    \
  static void ReadDataWords(const Adapter& a, PUSHORT b, ULONG n) {    \
    ns::ReadDataWords(a, b, n);                                        \
  }                                                                    \
  static void WriteDataWords(const Adapter& a, PUSHORT b, ULONG n) {   \
    ns::WriteDataWords(a, b, n);                                       \
  }                                                                    \
  static void ReadDataDwords(const Adapter& a, PULONG b, ULONG n) {    \
    ns::ReadDataDwords(a, b, n);                                       \
  }                                                                    \
  static void WriteDataDwords(const Adapter& a, PULONG b, ULONG n) {   \
    ns::WriteDataDwords(a, b, n);                                      \
  }                                                                    \
  static USHORT ReadDataWord(const Adapter& a) {                       \
    return ns::ReadDataWord(a);                                        \
  }                                                                    \
  static PUCHAR AlternateStatus(const Adapter& a) {                    \
    return ns::TaskFileOf(a).AlternateStatus();                        \
  }                                                                    \
  static PUCHAR Status(const Adapter& a) {                             \
    return ns::TaskFileOf(a).Status();                                 \
  }                                                                    \
  static void StoreProbedBlockLength(Adapter& a, ULONG t, BOOLEAN r) { \
    ns::StoreProbedBlockLength(a, t, r);                               \
  }                                                                    \
  static UCHAR* ScratchBuffer() {                                      \
    return ns::ScratchBuffer;                                          \
  }

struct W9xCardBusBuild {
  PELLIX_CORE_BUILD_TRAITS(w9x_cardbus, kW9xCardBus)
  static constexpr PHW_TIMER kProbeTimer = &w9x_cardbus::InterruptProbeTimer;
  static bool ClearPendingInterrupt(const Adapter& a, UCHAR* s) {
    return w9x_cardbus::ClearPendingInterrupt(a, s);
  }
};
struct NtCardBusBuild {
  PELLIX_CORE_BUILD_TRAITS(nt_cardbus, kNtCardBus)
  static constexpr PHW_TIMER kProbeTimer = &nt_cardbus::InterruptProbeTimer;
  static bool ClearPendingInterrupt(const Adapter& a, UCHAR* s) {
    return nt_cardbus::ClearPendingInterrupt(a, s);
  }
  static nt_cardbus::DeviceMapRequest& deviceMapRequests() {
    return nt_cardbus::LastDeviceMapRequest;
  }
};
struct W9xPc16Build {
  PELLIX_CORE_BUILD_TRAITS(w9x_pc16, kW9xPc16)
};
struct NtPc16Build {
  PELLIX_CORE_BUILD_TRAITS(nt_pc16, kNtPc16)
  static nt_pc16::DeviceMapRequest& deviceMapRequests() { return nt_pc16::LastDeviceMapRequest; }
};

#undef PELLIX_CORE_BUILD_TRAITS

// The builds as GoogleTest type lists, named by their namespaces.
using AllCoreBuilds = ::testing::Types<W9xCardBusBuild, NtCardBusBuild, W9xPc16Build, NtPc16Build>;
using CardBusCoreBuilds = ::testing::Types<W9xCardBusBuild, NtCardBusBuild>;
using NtCoreBuilds = ::testing::Types<NtCardBusBuild, NtPc16Build>;
class CoreBuildNames {
 public:
  template <class B>
  static std::string GetName(int) {
    return B::build().name;
  }
};

// Port numbers of the card as the machine places it.
inline constexpr uint32_t kCardBusRegisters = 0xD000;  // the 32-port block
inline constexpr uint32_t kPc16CommandBlock = 0x180;
inline constexpr uint32_t kPc16ControlBlock = 0x386;

template <class B>
class DriverMachine {
 public:
  using Adapter = typename B::Adapter;

  explicit DriverMachine(sim::MachineConfig config = Config())
      : machine(std::move(config)),
        port({machine.clock(), machine.trace(), machine.io(), machine.memory(), machine.pci(),
              machine.interrupt()},
             sim::PortDriver::Settings{.flavour = B::build().flavour()}),
        nt(kernel) {
    machine.trace().enable();
  }

  static sim::MachineConfig Config() {
    sim::MachineConfig config;
    config.mode = B::kCardBus ? sim::CardMode::CardBus : sim::CardMode::Pc16;
    config.cardbus.registerBase = kCardBusRegisters;
    config.pc16.commandBase = kPc16CommandBlock;
    config.pc16.controlBase = kPc16ControlBlock;
    return config;
  }

  // Ports of the registers the tests look at.
  static constexpr uint32_t CommandBlock() {
    return B::kCardBus ? kCardBusRegisters + 0x10 : kPc16CommandBlock;
  }
  static constexpr uint32_t ControlBlock() {
    return B::kCardBus ? kCardBusRegisters + 0x1E : kPc16ControlBlock;
  }
  static constexpr uint32_t DeviceHeadPort() { return CommandBlock() + 6; }
  static constexpr uint32_t CommandPort() { return CommandBlock() + 7; }
  static constexpr uint32_t DevicePort() { return ControlBlock(); }  // Device Control
  // The register that carries the data-port bracket: ControlRegister or CardControl.
  static constexpr uint32_t BracketPort() {
    return B::kCardBus ? kCardBusRegisters + 0x02 : kPc16ControlBlock + 1;
  }

  // The bases HwFindAdapter would have set, on an adapter of the test's own.
  void SetBases(Adapter& a) {
    if constexpr (B::kCardBus) {
      a.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kCardBusRegisters));
    } else {
      a.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kPc16CommandBlock));
      a.ControlBase = static_cast<PUCHAR>(sim::IoToken(kPc16ControlBlock));
    }
  }

  sim::AtaDisk* AttachDisk(int position, sim::AtaDiskConfig config = {}) {
    auto disk = std::make_unique<sim::AtaDisk>(config, std::make_unique<sim::MemoryStore>(1 << 20));
    sim::AtaDisk* raw = disk.get();
    machine.channel().attach(position, std::move(disk));
    return raw;
  }
  sim::AtapiCdrom* AttachCdrom(int position) {
    auto cd = std::make_unique<sim::AtapiCdrom>(std::make_unique<sim::MemoryStore>(1 << 20));
    sim::AtapiCdrom* raw = cd.get();
    machine.channel().attach(position, std::move(cd));
    return raw;
  }
  // Lets the devices finish their power-on reset.
  void Settle() { machine.clock().advance(100000); }
  // An ATA disk at device 0, through its power-on reset, and an empty trace.
  sim::AtaDisk* ReadyDisk() {
    sim::AtaDisk* disk = AttachDisk(0);
    Settle();
    machine.trace().clear();
    return disk;
  }

  // Starts the build through the port driver with the test's own HwFindAdapter (bases from
  // the access ranges) and HwInitialize (nothing), and the build's other entries (HwStartIo the
  // test's own when it gives one).
  Adapter& Start(PHW_STARTIO startIo = nullptr) {
    sim::AdapterOffer offer;
    if constexpr (B::kCardBus) {
      offer.accessRanges = {sim::AccessRange(kCardBusRegisters, 0x20, false)};
    } else {
      offer.accessRanges = {sim::AccessRange(kPc16CommandBlock, 8, false),
                            sim::AccessRange(kPc16ControlBlock, 2, false)};
    }
    port.offerAdapter(offer);
    const Build& b = B::build();
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_BASE;
    data.AdapterInterfaceType = B::kCardBus ? PCIBus : Isa;
    data.HwInitialize = &InitializeNothing;
    data.HwStartIo = startIo != nullptr ? startIo : b.hwStartIo;
    data.HwInterrupt = b.hwInterrupt;
    data.HwFindAdapter = &FindByHand;
    data.HwResetBus = b.hwResetBus;
    data.DeviceExtensionSize = sizeof(Adapter);
    data.SpecificLuExtensionSize = sizeof(typename B::Lun);
    data.SrbExtensionSize = B::kSrbExtensionSize;
    data.NumberOfAccessRanges = static_cast<ULONG>(offer.accessRanges.size());
    {
      sim::PortDriver::Activation active(port);
      port.initialize(nullptr, nullptr, &data, nullptr);
    }
    return *static_cast<Adapter*>(port.extension(0));
  }

  sim::Machine machine;
  sim::PortDriver port;
  sim::nt::NtKernel kernel;
  sim::nt::NtKernel::Scope nt;

 private:
  static ULONG PELLIX_STDCALL FindByHand(PVOID extension, PVOID, PVOID, PCHAR,
                                         PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
    // The ports are the ones offered; the packed Windows 9x range layout need not be read.
    auto& a = *static_cast<Adapter*>(extension);
    auto map = [&](uint32_t port, ULONG length) {
      return static_cast<PUCHAR>(ScsiPortGetDeviceBase(extension, config->AdapterInterfaceType, 0,
                                                       ScsiPortConvertUlongToPhysicalAddress(port),
                                                       length, TRUE));
    };
    if constexpr (B::kCardBus) {
      a.RegisterBase = map(kCardBusRegisters, 0x20);
      // The engine's uncached buffer, with the method-4 block table where HwFindAdapter puts it.
      auto* uncached = static_cast<PUCHAR>(ScsiPortGetUncachedExtension(extension, config, 65688));
      a.UncachedBuffer = uncached;
      ULONG run = 0;
      a.UncachedBufferPhysical =
          ScsiPortGetPhysicalAddress(extension, nullptr, uncached, &run).u.LowPart;
      a.PrdTablePhysical =
          ScsiPortGetPhysicalAddress(extension, nullptr, uncached + 65540, &run).u.LowPart;
    } else {
      a.RegisterBase = map(kPc16CommandBlock, 8);
      a.ControlBase = map(kPc16ControlBlock, 2);
    }
    config->MaximumNumberOfTargets = 2;
    config->NumberOfBuses = 1;
    *again = FALSE;
    return SP_RETURN_FOUND;
  }
  static BOOLEAN PELLIX_STDCALL InitializeNothing(PVOID) { return TRUE; }
};

}  // namespace pellix::test_support
