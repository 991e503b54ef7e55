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
// Signals (top scope `pellix`):
//   port.entry            the driver entry running (string), "none" between entries
//   port.HwStartIo ...    one wire per entry: 1 while it runs (HwFindAdapter, HwInitialize,
//                         HwStartIo, HwInterrupt, timer, HwResetBus, HwAdapterState,
//                         HwAdapterControl)
//   port.cdb, port.target the operation code and target of the request handed to HwStartIo
//   port.notification     the last ScsiPortNotification (string); port.notify fires with each
//   port.completed        fires when a request leaves the port driver; port.srb_status its status
//   port.timer_armed      a RequestTimerCall timer is pending
//   bus.addr, bus.data    the processor's last access: address (I/O port, memory address, or
//                         configuration address bus << 16 | device << 11 | function << 8 |
//                         offset) and value (x for a block access); bus.count its units
//   bus.ior .. bus.cfgw   1 during an I/O, memory or configuration read or write
//   card.present, card.irq (the card's interrupt output), card.host_irq (what reaches the host)
//   CardBus: card.status (ControllerStatus), card.intctl (InterruptControl), card.control
//     (ControlRegister), card.dataport (the data register open), card.reset (controller reset)
//     and engine.start, .enable, .dir (1 device to memory), .busy (a segment in flight),
//     .active, .event, .error, .dma (EngineSelect DMA mode), .position, .mem_addr and
//     .mem_bytes (the engine's last access to memory)
//   16-bit: card.cardcontrol (CardControl as written), card.path (the data path it selects,
//     string: none, port16, port32, window), card.reset
//   ata.INTRQ, ata.DMARQ (the selected device's), ata.DMACK, ata.dev (selected device),
//     ata.command (the byte last written to Command), ata.command_written (fires with each
//     write to Command, the same byte again included)
//   ata.dev0, ata.dev1: status, BSY, DRDY, DRQ, ERR, INTRQ, DMARQ of each device (z: empty)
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
  static constexpr unsigned kEntries = 8;

  // Opens a step of the file at the time now; close() writes the pulses' falls.
  void open();
  void close();
  void pulse(Var var);
  void look();  // compares every model signal with what the file holds
  void lookLine(Line& line);
  void stopListening();

  Bench& bench_;
  VcdWriter vcd_;
  bool listening_ = false;
  bool cardbus_ = false;  // the card in CardBus mode: its registers and engine are shown
  Micros micros_ = 0;     // the virtual time of the steps being numbered
  uint32_t step_ = 0;     // the step within that microsecond
  uint64_t changesAt_ = 0;  // the writer's change count when the step opened
  std::vector<Var> falls_;  // pulses to drop at the next step
  std::vector<Var> strobes_;  // bus strobes up until the access settles

  // port
  Var entry_, entries_[kEntries], cdb_, target_, notification_, notify_, completed_, srbStatus_,
      timerArmed_;
  // bus
  Var addr_, data_, count_, ior_, iow_, memr_, memw_, cfgr_, cfgw_;
  // card
  Var present_, status_ = 0, intctl_ = 0, control_ = 0, dataport_ = 0, reset_ = 0,
                cardControl_ = 0, path_ = 0;
  Line cardIrq_, hostIrq_;
  // engine
  Var start_ = 0, enable_ = 0, dir_ = 0, busy_ = 0, active_ = 0, event_ = 0, error_ = 0, dma_ = 0,
      position_ = 0, memAddr_ = 0, memBytes_ = 0;
  // ata
  Var intrq_, dmarq_, dmack_, dev_, command_, commandWritten_;
  uint64_t commandWrites_ = 0;
  Device devices_[2];
};

}  // namespace pellix::sim
