#include "sim/bench/bus_waveform.h"

#include <cstring>

#include "sim/hw/ata_device.h"
#include "sim/hw/card_registers.h"

namespace pellix::sim {

namespace {

constexpr uint64_t kStepsPerMicro = 1000;  // the file's nanoseconds in one microsecond
constexpr char kNoEntry[] = "none";

// The driver entries the port driver runs, each with its wire.
constexpr const char* kEntryNames[] = {"HwFindAdapter", "HwInitialize",   "HwStartIo",
                                       "HwInterrupt",   "timer",          "HwResetBus",
                                       "HwAdapterState", "HwAdapterControl"};

const char* NotificationName(SCSI_NOTIFICATION_TYPE type) {
  switch (type) {
    case RequestComplete:
      return "RequestComplete";
    case NextRequest:
      return "NextRequest";
    case NextLuRequest:
      return "NextLuRequest";
    case ResetDetected:
      return "ResetDetected";
    case CallDisableInterrupts:
      return "CallDisableInterrupts";
    case CallEnableInterrupts:
      return "CallEnableInterrupts";
    case RequestTimerCall:
      return "RequestTimerCall";
    case BusChangeDetected:
      return "BusChangeDetected";
    default:
      return "other";
  }
}

const char* PathName(Pc16Card::Path path) {
  switch (path) {
    case Pc16Card::Path::Port16:
      return "port16";
    case Pc16Card::Path::Port32:
      return "port32";
    case Pc16Card::Path::Window:
      return "window";
    case Pc16Card::Path::None:
      break;
  }
  return "none";
}

constexpr char kComment[] =
    "pellixsim bus signals. Time: virtual microseconds x 1000 (unit 1 ns); the steps within one\n"
    "microsecond (processor accesses take no virtual time) are 1 ns apart, in their order.";

}  // namespace

BusWaveform::BusWaveform(Bench& bench, std::FILE* out) : bench_(bench), vcd_(out) {
  static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == kEntries);
  Machine& m = bench_.machine();
  vcd_.scope("pellix");

  vcd_.scope("port");
  entry_ = vcd_.text("entry", kNoEntry);
  for (unsigned i = 0; i < kEntries; ++i) {
    entries_[i] = vcd_.wire(kEntryNames[i], 1);
    vcd_.set(entries_[i], 0);
  }
  cdb_ = vcd_.wire("cdb", 8);
  target_ = vcd_.wire("target", 8);
  notification_ = vcd_.text("notification", kNoEntry);
  notify_ = vcd_.event("notify");
  completed_ = vcd_.event("completed");
  srbStatus_ = vcd_.wire("srb_status", 8);
  timerArmed_ = vcd_.wire("timer_armed", 1);
  vcd_.upscope();

  vcd_.scope("bus");
  addr_ = vcd_.wire("addr", 32);
  data_ = vcd_.wire("data", 32);
  count_ = vcd_.wire("count", 32);
  ior_ = vcd_.wire("ior", 1);
  iow_ = vcd_.wire("iow", 1);
  memr_ = vcd_.wire("memr", 1);
  memw_ = vcd_.wire("memw", 1);
  cfgr_ = vcd_.wire("cfgr", 1);
  cfgw_ = vcd_.wire("cfgw", 1);
  for (Var strobe : {ior_, iow_, memr_, memw_, cfgr_, cfgw_}) {
    vcd_.set(strobe, 0);
  }
  vcd_.upscope();

  vcd_.scope("card");
  present_ = vcd_.wire("present", 1);
  cardIrq_.var = vcd_.wire("irq", 1);
  hostIrq_.var = vcd_.wire("host_irq", 1);
  hostIrq_.line = &m.interrupt();
  if (CardBusCard* card = m.cardbus()) {
    cardIrq_.line = &card->interrupt();
    status_ = vcd_.wire("status", 8);
    intctl_ = vcd_.wire("intctl", 8);
    control_ = vcd_.wire("control", 8);
    dataport_ = vcd_.wire("dataport", 1);
    reset_ = vcd_.wire("reset", 1);
  } else if (Pc16Card* card = m.pc16()) {
    cardIrq_.line = &card->interrupt();
    cardControl_ = vcd_.wire("cardcontrol", 8);
    path_ = vcd_.text("path", "none");
    reset_ = vcd_.wire("reset", 1);
  }
  vcd_.upscope();

  cardbus_ = m.cardbus() != nullptr;
  if (cardbus_) {
    vcd_.scope("engine");
    start_ = vcd_.wire("start", 1);
    enable_ = vcd_.wire("enable", 1);
    dir_ = vcd_.wire("dir", 1);
    busy_ = vcd_.wire("busy", 1);
    active_ = vcd_.wire("active", 1);
    event_ = vcd_.wire("event", 1);
    error_ = vcd_.wire("error", 1);
    dma_ = vcd_.wire("dma", 1);
    position_ = vcd_.wire("position", 8);
    memAddr_ = vcd_.wire("mem_addr", 32);
    memBytes_ = vcd_.wire("mem_bytes", 32);
    vcd_.upscope();
  }

  vcd_.scope("ata");
  intrq_ = vcd_.wire("INTRQ", 1);
  dmarq_ = vcd_.wire("DMARQ", 1);
  dmack_ = vcd_.wire("DMACK", 1);
  dev_ = vcd_.wire("dev", 1);
  command_ = vcd_.wire("command", 8);
  commandWritten_ = vcd_.event("command_written");
  commandWrites_ = m.channel().commandWrites();
  for (int position = 0; position < 2; ++position) {
    vcd_.scope(position == 0 ? "dev0" : "dev1");
    Device& d = devices_[position];
    d.status = vcd_.wire("status", 8);
    d.bsy = vcd_.wire("BSY", 1);
    d.drdy = vcd_.wire("DRDY", 1);
    d.drq = vcd_.wire("DRQ", 1);
    d.err = vcd_.wire("ERR", 1);
    d.intrq = vcd_.wire("INTRQ", 1);
    d.dmarq = vcd_.wire("DMARQ", 1);
    vcd_.upscope();
  }
  vcd_.upscope();
  vcd_.upscope();

  look();
  micros_ = m.clock().now();
  vcd_.begin("1ns", kComment);
  vcd_.at(micros_ * kStepsPerMicro);
  changesAt_ = vcd_.changes();

  m.trace().observe(this);
  m.clock().afterEachEvent([this] { sample(); });
  bench_.port().observe(this);
  listening_ = true;
}

BusWaveform::~BusWaveform() {
  stopListening();
}

void BusWaveform::stopListening() {
  if (!listening_) {
    return;
  }
  Machine& m = bench_.machine();
  m.trace().observe(nullptr);
  m.clock().afterEachEvent(nullptr);
  bench_.port().observe(nullptr);
  listening_ = false;
}

void BusWaveform::open() {
  Micros now = bench_.machine().clock().now();
  if (now != micros_) {
    micros_ = now;
    step_ = 0;
  }
  vcd_.at(micros_ * kStepsPerMicro + step_);
  changesAt_ = vcd_.changes();
}

void BusWaveform::close() {
  auto advance = [this] {
    if (vcd_.changes() != changesAt_ && step_ + 1 < kStepsPerMicro) {
      ++step_;
    }
    vcd_.at(micros_ * kStepsPerMicro + step_);
    changesAt_ = vcd_.changes();
  };
  advance();
  if (!falls_.empty()) {
    for (Var var : falls_) {
      vcd_.set(var, 0);
    }
    falls_.clear();
    advance();
  }
}

void BusWaveform::pulse(Var var) {
  vcd_.set(var, 1);
  falls_.push_back(var);
}

void BusWaveform::sample() {
  if (!listening_) {
    return;
  }
  open();
  look();
  close();
}

bool BusWaveform::finish() {
  if (listening_) {
    sample();
    stopListening();
  }
  // The end of the run as the file's last time stamp: a viewer shows the signals up to it.
  vcd_.stamp();
  return vcd_.flush();
}

void BusWaveform::lookLine(Line& line) {
  if (line.line == nullptr) {
    vcd_.setUndriven(line.var);
    return;
  }
  bool level = line.line->level();
  uint64_t edges = line.line->risingEdges();
  if (edges != line.edges && !level) {
    pulse(line.var);  // up and down again since the last look
  } else {
    vcd_.set(line.var, level ? 1 : 0);
  }
  line.edges = edges;
}

void BusWaveform::look() {
  Machine& m = bench_.machine();
  PortDriver& port = bench_.port();
  vcd_.set(timerArmed_, port.adapterCount() != 0 && port.timerArmed(0) ? 1 : 0);

  vcd_.set(present_, m.cardRemoved() ? 0 : 1);
  lookLine(cardIrq_);
  lookLine(hostIrq_);
  if (CardBusCard* card = m.cardbus()) {
    vcd_.set(status_, card->controllerStatus());
    vcd_.set(intctl_, card->interruptControl());
    vcd_.set(control_, card->controlRegister());
    vcd_.set(dataport_, card->dataPortOpen() ? 1 : 0);
    vcd_.set(reset_, card->inReset() ? 1 : 0);
    BusMasterEngine& engine = card->engine();
    uint8_t control = engine.readControl();
    vcd_.set(start_, (control & card::kEngineStart) ? 1 : 0);
    vcd_.set(enable_, (control & card::kEngineEnable) ? 1 : 0);
    vcd_.set(dir_, (control & card::kEngineToMemory) ? 1 : 0);
    vcd_.set(busy_, engine.busy() ? 1 : 0);
    vcd_.set(active_, engine.active() ? 1 : 0);
    vcd_.set(event_, engine.event() ? 1 : 0);
    vcd_.set(error_, engine.error() ? 1 : 0);
    vcd_.set(dma_, engine.dmaMode() ? 1 : 0);
    vcd_.set(position_, engine.position());
    vcd_.set(dmack_, engine.acknowledgingDma() ? 1 : 0);
  } else if (Pc16Card* card = m.pc16()) {
    vcd_.set(cardControl_, card->cardControl());
    vcd_.setText(path_, PathName(card->path()));
    vcd_.set(reset_, card->inReset() ? 1 : 0);
    vcd_.set(dmack_, 0);  // no bus-master engine: DMACK is never driven
  }

  AtaChannel& channel = m.channel();
  vcd_.set(intrq_, channel.interrupt().level() ? 1 : 0);
  vcd_.set(dmarq_, channel.dmaRequest() ? 1 : 0);
  vcd_.set(dev_, static_cast<uint32_t>(channel.selected()));
  vcd_.set(command_, channel.lastCommand());
  if (channel.commandWrites() != commandWrites_) {
    commandWrites_ = channel.commandWrites();
    vcd_.trigger(commandWritten_);
  }
  for (int position = 0; position < 2; ++position) {
    const Device& d = devices_[position];
    const AtaDevice* device = channel.device(position);
    if (device == nullptr) {
      for (Var var : {d.status, d.bsy, d.drdy, d.drq, d.err, d.intrq, d.dmarq}) {
        vcd_.setUndriven(var);
      }
      continue;
    }
    uint8_t s = device->status();
    vcd_.set(d.status, s);
    vcd_.set(d.bsy, (s & ata::kStatusBsy) ? 1 : 0);
    vcd_.set(d.drdy, (s & ata::kStatusDrdy) ? 1 : 0);
    vcd_.set(d.drq, (s & ata::kStatusDrq) ? 1 : 0);
    vcd_.set(d.err, (s & ata::kStatusErr) ? 1 : 0);
    vcd_.set(d.intrq, device->interruptAsserted() ? 1 : 0);
    vcd_.set(d.dmarq, device->dmaRequest() ? 1 : 0);
  }
}

void BusWaveform::accessed(TraceKind kind, uint32_t address, uint8_t, uint32_t value,
                           bool block) {
  open();
  if (kind == TraceKind::DmaRead || kind == TraceKind::DmaWrite) {
    if (cardbus_) {
      vcd_.set(memAddr_, address);
      vcd_.set(memBytes_, value);
    }
    close();
    return;
  }
  vcd_.set(addr_, address);
  if (block) {
    vcd_.setUnknown(data_);
    vcd_.set(count_, value);
  } else {
    vcd_.set(data_, value);
    vcd_.set(count_, 1);
  }
  Var strobe = ior_;
  switch (kind) {
    case TraceKind::IoRead:
      strobe = ior_;
      break;
    case TraceKind::IoWrite:
      strobe = iow_;
      break;
    case TraceKind::MemRead:
      strobe = memr_;
      break;
    case TraceKind::MemWrite:
      strobe = memw_;
      break;
    case TraceKind::PciRead:
      strobe = cfgr_;
      break;
    case TraceKind::PciWrite:
      strobe = cfgw_;
      break;
    default:
      break;
  }
  vcd_.set(strobe, 1);
  strobes_.push_back(strobe);
  close();
}

void BusWaveform::settled() {
  open();
  look();
  close();
  if (!strobes_.empty()) {
    open();
    for (Var strobe : strobes_) {
      vcd_.set(strobe, 0);
    }
    strobes_.clear();
    close();
  }
}

void BusWaveform::entered(const char* entry) {
  open();
  vcd_.setText(entry_, entry);
  for (unsigned i = 0; i < kEntries; ++i) {
    if (std::strcmp(kEntryNames[i], entry) == 0) {
      vcd_.set(entries_[i], 1);
    }
  }
  close();
}

void BusWaveform::left(const char* entry) {
  open();
  look();
  vcd_.setText(entry_, kNoEntry);
  for (unsigned i = 0; i < kEntries; ++i) {
    if (std::strcmp(kEntryNames[i], entry) == 0) {
      vcd_.set(entries_[i], 0);
    }
  }
  close();
}

void BusWaveform::started(const SCSI_REQUEST_BLOCK& srb) {
  open();
  vcd_.set(cdb_, srb.Cdb[0]);
  vcd_.set(target_, srb.TargetId);
  close();
}

void BusWaveform::notified(SCSI_NOTIFICATION_TYPE type) {
  open();
  vcd_.setText(notification_, NotificationName(type));
  vcd_.trigger(notify_);
  look();
  close();
}

void BusWaveform::completed(const Completion& completion) {
  open();
  vcd_.set(srbStatus_, completion.srbStatus);
  vcd_.trigger(completed_);
  close();
}

}  // namespace pellix::sim
