// One driver build on the simulated machine, for tests that run its routines directly or hand it
// requests through the substitute port driver: the card in the build's bus mode, the devices the
// test attaches, and an adapter whose register bases are set from the card's ports by hand (the
// test's own HwFindAdapter and HwInitialize leave every other field for the test to set).
#if defined(PELLIX_TESTS_CORE_DRIVER_MACHINE_H_) == defined(PELLIX_BUILD_TOGGLE)
#ifdef PELLIX_TESTS_CORE_DRIVER_MACHINE_H_
#undef PELLIX_TESTS_CORE_DRIVER_MACHINE_H_
#else
#define PELLIX_TESTS_CORE_DRIVER_MACHINE_H_
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/w9x_port.h"
#include "sim/hw/address_token.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/block_store.h"
#include "sim/hw/machine.h"
#include "sim/nt/substitute_nt_kernel.h"
#include "sim/port/substitute_port_driver.h"
#include "sim/bench/build_descriptor.h"
#include "sim/bench/build_headers.h"
#include "tests/support/build_test.h"

namespace pellix::PELLIX_BUILD_NAMESPACE {

// Port numbers of the card as the machine places it.
inline constexpr uint32_t kCardBusRegisters = 0xD000;  // the 32-port block
inline constexpr uint32_t kPc16CommandBlock = 0x180;
inline constexpr uint32_t kPc16ControlBlock = 0x386;

// An adapter extension of the test's own, placed as the port driver places one: behind a zeroed
// Windows 9x adapter record (no signature), so that a routine reading the record before the
// extension reads memory of its own.
class PlacedAdapter {
 public:
  PlacedAdapter() {
    auto* start = reinterpret_cast<uint8_t*>(&storage_);
    adapter_ = new (start + kRecordRoom) AdapterExtension{};
  }
  ~PlacedAdapter() { adapter_->~AdapterExtension(); }
  PlacedAdapter(const PlacedAdapter&) = delete;
  PlacedAdapter& operator=(const PlacedAdapter&) = delete;
  AdapterExtension& get() { return *adapter_; }

 private:
  // The record's room rounded up to the extension's alignment; the record ends at the extension.
  static constexpr size_t kRecordRoom =
      (W9X_ADAPTER_RECORD_EXTENSION_OFFSET + alignof(AdapterExtension) - 1) /
      alignof(AdapterExtension) * alignof(AdapterExtension);
  struct alignas(AdapterExtension) Storage {
    uint8_t bytes[kRecordRoom + sizeof(AdapterExtension)] = {};
  } storage_;
  AdapterExtension* adapter_ = nullptr;
};

class DriverMachine {
 public:
  using Adapter = AdapterExtension;

  explicit DriverMachine(sim::MachineConfig config = Config())
      : machine(std::move(config)),
        port({machine.clock(), machine.trace(), machine.io(), machine.memory(), machine.pci(),
              machine.interrupt()},
             sim::PortDriver::Settings{.flavour = kDriverBuild.flavour()}),
        nt(kernel) {
    machine.trace().enable();
  }

  static sim::MachineConfig Config() {
    sim::MachineConfig config;
    config.mode = kCardBus ? sim::CardMode::CardBus : sim::CardMode::Pc16;
    config.cardbus.registerBase = kCardBusRegisters;
    config.pc16.commandBase = kPc16CommandBlock;
    config.pc16.controlBase = kPc16ControlBlock;
    return config;
  }

  // Ports of the registers the tests look at.
  static constexpr uint32_t CommandBlock() {
    return kCardBus ? kCardBusRegisters + 0x10 : kPc16CommandBlock;
  }
  static constexpr uint32_t ControlBlock() {
    return kCardBus ? kCardBusRegisters + 0x1E : kPc16ControlBlock;
  }
  static constexpr uint32_t DeviceHeadPort() { return CommandBlock() + 6; }
  static constexpr uint32_t CommandPort() { return CommandBlock() + 7; }
  static constexpr uint32_t DevicePort() { return ControlBlock(); }  // Device Control
  // The register that carries the data-port bracket: ControlRegister or CardControl.
  static constexpr uint32_t BracketPort() {
    return kCardBus ? kCardBusRegisters + 0x02 : kPc16ControlBlock + 1;
  }

  // The bases HwFindAdapter would have set, on an adapter of the test's own.
  void SetBases(Adapter& a) {
#if PELLIX_BUS_CARDBUS
    a.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kCardBusRegisters));
#else
    a.RegisterBase = static_cast<PUCHAR>(sim::IoToken(kPc16CommandBlock));
    a.ControlBase = static_cast<PUCHAR>(sim::IoToken(kPc16ControlBlock));
#endif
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
  void Settle() {
    machine.clock().advance(100000);
  }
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
    if constexpr (kCardBus) {
      offer.accessRanges = {sim::AccessRange(kCardBusRegisters, 0x20, false)};
    } else {
      offer.accessRanges = {sim::AccessRange(kPc16CommandBlock, 8, false),
                            sim::AccessRange(kPc16ControlBlock, 2, false)};
    }
    port.offerAdapter(offer);
    const sim::DriverBuild& b = kDriverBuild;
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_BASE;
    data.AdapterInterfaceType = kCardBus ? PCIBus : Isa;
    data.HwInitialize = &InitializeNothing;
    data.HwStartIo = startIo != nullptr ? startIo : b.hwStartIo;
    data.HwInterrupt = b.hwInterrupt;
    data.HwFindAdapter = &FindByHand;
    data.HwResetBus = b.hwResetBus;
    data.DeviceExtensionSize = sizeof(Adapter);
    data.SpecificLuExtensionSize = sizeof(LunExtension);
    data.SrbExtensionSize = kSrbExtensionSize;
    data.NumberOfAccessRanges = static_cast<ULONG>(offer.accessRanges.size());
    {
      sim::PortDriver::Scope active(port);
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
#if PELLIX_BUS_CARDBUS
    a.RegisterBase = map(kCardBusRegisters, 0x20);
    // The engine's uncached buffer, with the method-4 block table where HwFindAdapter puts it.
    auto* uncached = static_cast<PUCHAR>(
        ScsiPortGetUncachedExtension(extension, config, kBlockTableOffset + 256));
    a.UncachedBuffer = uncached;
    ULONG run = 0;
    a.UncachedBufferPhysical =
        ScsiPortGetPhysicalAddress(extension, nullptr, uncached, &run).u.LowPart;
    a.PrdTablePhysical =
        ScsiPortGetPhysicalAddress(extension, nullptr, uncached + kBlockTableOffset, &run)
            .u.LowPart;
#else
    a.RegisterBase = map(kPc16CommandBlock, 8);
    a.ControlBase = map(kPc16ControlBlock, 2);
#endif
    config->MaximumNumberOfTargets = 2;
    config->NumberOfBuses = 1;
    *again = FALSE;
    return SP_RETURN_FOUND;
  }
  static BOOLEAN PELLIX_STDCALL InitializeNothing(PVOID) {
    return TRUE;
  }
};

}  // namespace pellix::PELLIX_BUILD_NAMESPACE

#endif  // toggled guard
