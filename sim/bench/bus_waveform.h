// The bench's signals as a waveform: a Value Change Dump of the card's bus, its ATA channel and
// devices, the bus-master engine and the port driver's entries, streamed to a file while the
// bench runs. The recorder looks at the models after every step of the machine (each processor
// access, each clock event, each port-driver entry, notification and completion) and writes the
// signals that changed, as a simulator's change-detecting tracer does. It keeps nothing but the
// last values; nothing is looked at while no recorder is attached.
//
// Time: the file's unit is 1 ns and its times are the virtual clock's microseconds times 1000.
// Processor accesses take no virtual time, so the steps within one microsecond are laid out 1 ns
// apart in the order they happened (a status read that clears INTRQ comes after the INTRQ it
// clears); past 999 steps in one microsecond the rest share its last nanosecond.
//
// Signals (top scope `pellix`; card0, and card1 of a two-card machine):
//   port.entry            the driver entry running (string), "none" between entries
//   port.HwStartIo ...    one wire per entry: 1 while it runs (HwFindAdapter, HwInitialize,
//                         HwStartIo, HwInterrupt, timer, HwResetBus, HwAdapterState,
//                         HwAdapterControl)
//   port.cdb, port.target the operation code and target of the request handed to HwStartIo
//   port.notification     the last ScsiPortNotification (string); port.notify fires with each
//   port.completed        fires when a request leaves the port driver; port.srb_status its status
//   port.timer_armed      a RequestTimerCall timer of an adapter is pending
//   bus.addr, bus.data    the processor's last access: address (I/O port, memory address, or
//                         configuration address bus << 16 | device << 11 | function << 8 |
//                         offset) and value (x for a block access); bus.count its units
//   bus.ior .. bus.cfgw   1 during an I/O, memory or configuration read or write
//   card0.present, card0.irq (the card's interrupt output), card0.host_irq (the host's line)
//   CardBus: card0.status (ControllerStatus), card0.intctl (InterruptControl), card0.control
//     (ControlRegister), card0.dataport (the data register open), card0.reset (controller
//     reset) and card0.engine.start, .enable, .dir (1 device to memory), .busy (a segment in
//     flight), .active, .event, .error, .dma (EngineSelect DMA mode), .position, .mem_addr and
//     .mem_bytes (the engine's last access to memory)
//   16-bit: card0.cardcontrol (CardControl as written), card0.path (the data path it selects,
//     string: none, port16, port32, window), card0.reset
//   card0.ata.INTRQ, .DMARQ (the selected device's), .DMACK, .dev (selected device), .command
//     (the byte last written to Command), .command_written (fires with each write to Command,
//     the same byte again included)
//   card0.ata.dev0, card0.ata.dev1: status, BSY, DRDY, DRQ, ERR, INTRQ, DMARQ of each device
//     (z: an empty position)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/vcd_writer.h"
#include "sim/hw/interrupt_line.h"

namespace pellix::sim {

class BusWaveform final : public AccessObserver, public PortObserver {
 public:
  // Declares the signals, writes the file's header and the values now, and starts listening.
  // `out` stays the caller's.
  BusWaveform(Bench& bench, std::FILE* out);
  ~BusWaveform();
  BusWaveform(const BusWaveform&) = delete;
  BusWaveform& operator=(const BusWaveform&) = delete;

  // Looks at the models now: for changes made outside the machine's steps (a card pulled out,
  // a fault injected by a script).
  void sample();
  // Writes the time now as the file's last time stamp, stops listening and flushes. False when
  // the file could not be written whole.
  bool finish();

  // AccessObserver
  void accessed(TraceKind kind, uint32_t address, uint8_t width, uint32_t value,
                bool block) override;
  void settled() override;
  // PortObserver
  void entered(const char* entry) override;
  void left(const char* entry) override;
  void started(const SCSI_REQUEST_BLOCK& srb) override;
  void notified(SCSI_NOTIFICATION_TYPE type) override;
  void completed(const Completion& completion) override;

 private:
  using Var = VcdWriter::Var;
  struct Device {
    Var status, bsy, drdy, drq, err, intrq, dmarq;
  };
  // An interrupt line shown as a wire: a pulse that began and ended between two looks (the
  // 16-bit card's) still shows, by the line's count of rising edges.
  struct Line {
    const InterruptLine* line = nullptr;
    Var var = 0;
    uint64_t edges = 0;
  };
  // The signals of one card, its engine and its channel.
  struct Card {
    Var present = 0;
    Line irq, hostIrq;
    // CardBus
    Var status = 0, intctl = 0, control = 0, dataport = 0, reset = 0;
    Var start = 0, enable = 0, dir = 0, busy = 0, active = 0, event = 0, error = 0, dma = 0,
        position = 0, memAddr = 0, memBytes = 0;
    // 16-bit
    Var cardControl = 0, path = 0;
    // ATA
    Var intrq = 0, dmarq = 0, dmack = 0, dev = 0, command = 0, commandWritten = 0;
    uint64_t commandWrites = 0;
    Device devices[2] = {};
  };
  static constexpr unsigned kEntries = 8;

  // Opens a step of the file at the time now; close() writes the pulses' falls.
  void open();
  void close();
  void pulse(Var var);
  void look();  // compares every model signal with what the file holds
  void lookLine(Line& line);
  void declareCard(size_t card);
  void lookCard(size_t card);
  void stopListening();

  Bench& bench_;
  VcdWriter vcd_;
  bool listening_ = false;
  Micros micros_ = 0;         // the virtual time of the steps being numbered
  uint32_t step_ = 0;         // the step within that microsecond
  uint64_t changesAt_ = 0;    // the writer's change count when the step opened
  std::vector<Var> falls_;    // pulses to drop at the next step
  std::vector<Var> strobes_;  // bus strobes up until the access settles

  // port
  Var entry_, entries_[kEntries], cdb_, target_, notification_, notify_, completed_, srbStatus_,
      timerArmed_;
  // bus
  Var addr_, data_, count_, ior_, iow_, memr_, memw_, cfgr_, cfgw_;
  Card cards_[kMaxCards];
  size_t cardCount_ = 0;
};

}  // namespace pellix::sim
