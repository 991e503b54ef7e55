/*
 * Records a running bench as a waveform file by comparing the state of machine and port driver at
 * successive moments and writing what changed. The constructor declares the signals, takes a first
 * look and then hooks into the trace, the clock and the port driver. From there each callback puts
 * its changes between open() and close(), which turn the order of events within a microsecond into
 * distinct time stamps. finish() takes the last sample, detaches and flushes. The bench is held by
 * reference and used again on destruction, so it must outlive this object.
 */
#include "sim/bench/bus_waveform.h"

#include <algorithm>
#include <cstring>

#include "sim/hw/ata_device.h"
#include "sim/hw/card_registers.h"

namespace pellix::sim {

namespace {

constexpr uint64_t kStepsPerMicro = 1000;  // the file's nanoseconds in one microsecond
constexpr char kNoEntry[] = "none";

// The driver entries the port driver runs, each with its wire.
constexpr const char* kEntryNames[] = {"HwFindAdapter",  "HwInitialize",    "HwStartIo",
                                       "HwInterrupt",    "timer",           "HwResetBus",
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
  // One index serves both kEntryNames and entries_ in entered() and left(), so a new entry name
  // needs kEntries raised with it.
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
  // The strobes idle low: accessed() raises one and settled() lowers it again.
  for (Var strobe : {ior_, iow_, memr_, memw_, cfgr_, cfgw_}) {
    vcd_.set(strobe, 0);
  }
  vcd_.upscope();

  cardCount_ = std::min(m.cardCount(), kMaxCards);
  for (size_t card = 0; card < cardCount_; ++card) {
    declareCard(card);
  }
  vcd_.upscope();

  // The listeners are hooked in only after begin(), so no callback can stamp or set a signal
  // before the file has its starting time.
  look();
  micros_ = m.clock().now();
  vcd_.begin("1ns", kComment, micros_ * kStepsPerMicro);
  changesAt_ = vcd_.changes();

  m.trace().observe(this);
  m.clock().afterEachEvent([this] { sample(); });
  bench_.port().observe(this);
  listening_ = true;
}

BusWaveform::~BusWaveform() {
  stopListening();
}

// Both finish() and the destructor come here; the flag makes the second call do nothing, so
// observers that someone else installed after finish() stay in place.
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

// Goes to the stamp for the next changes: a new microsecond starts at step 0, while the same one
// goes on from the step that close() left. At microsecond 5 and step 3 that is 5 x 1000 + 3 = 5003
// ns.
void BusWaveform::open() {
  Micros now = bench_.machine().clock().now();
  if (now != micros_) {
    micros_ = now;
    step_ = 0;
  }
  vcd_.at(micros_ * kStepsPerMicro + step_);
  changesAt_ = vcd_.changes();
}

// Moves to the next step only if something changed since the last stamp, so callbacks that find
// nothing new use up no time. The step stops at 999: later changes in that microsecond share its
// last stamp, which keeps file time from running into the next microsecond or going backwards.
void BusWaveform::close() {
  auto advance = [this] {
    if (vcd_.changes() != changesAt_ && step_ + 1 < kStepsPerMicro) {
      ++step_;
    }
    vcd_.at(micros_ * kStepsPerMicro + step_);
    changesAt_ = vcd_.changes();
  };
  advance();
  // Pulses fall one step after they rose. A pulse raised at 5000 ns falls at 5001, and the next
  // callback in that microsecond starts at 5002.
  if (!falls_.empty()) {
    for (Var var : falls_) {
      vcd_.set(var, 0);
    }
    falls_.clear();
    advance();
  }
}

// Only raises the signal; the fall waits in falls_ for the next close(), because a rise and fall
// at one stamp would not show as a pulse.
void BusWaveform::pulse(Var var) {
  vcd_.set(var, 1);
  falls_.push_back(var);
}

// Runs after each clock event and so catches changes that come with the passing of time, without
// an access or a driver entry to report them.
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
    // The sample has to come before detaching, since sample() does nothing once listening_ is
    // false.
    sample();
    stopListening();
  }
  // The end of the run as the file's last time stamp: a viewer shows the signals up to it.
  vcd_.stamp();
  return vcd_.flush();
}

// Which signals exist depends on the card's mode. lookCard() branches on the same cardbus() and
// pc16() tests, so it sets only signals declared here; a signal added to one branch belongs in the
// same branch there.
void BusWaveform::declareCard(size_t index) {
  Machine& m = bench_.machine();
  Card& c = cards_[index];
  vcd_.scope(index == 0 ? "card0" : "card1");
  c.present = vcd_.wire("present", 1);
  c.irq.var = vcd_.wire("irq", 1);
  c.hostIrq.var = vcd_.wire("host_irq", 1);
  c.hostIrq.line = &m.interrupt(index);
  if (CardBusCard* card = m.cardbus(index)) {
    c.irq.line = &card->interrupt();
    c.status = vcd_.wire("status", 8);
    c.intctl = vcd_.wire("intctl", 8);
    c.control = vcd_.wire("control", 8);
    c.dataport = vcd_.wire("dataport", 1);
    c.reset = vcd_.wire("reset", 1);
    vcd_.scope("engine");
    c.start = vcd_.wire("start", 1);
    c.enable = vcd_.wire("enable", 1);
    c.dir = vcd_.wire("dir", 1);
    c.busy = vcd_.wire("busy", 1);
    c.active = vcd_.wire("active", 1);
    c.event = vcd_.wire("event", 1);
    c.error = vcd_.wire("error", 1);
    c.dma = vcd_.wire("dma", 1);
    c.position = vcd_.wire("position", 8);
    c.memAddr = vcd_.wire("mem_addr", 32);
    c.memBytes = vcd_.wire("mem_bytes", 32);
    vcd_.upscope();
  } else if (Pc16Card* card = m.pc16(index)) {
    c.irq.line = &card->interrupt();
    c.cardControl = vcd_.wire("cardcontrol", 8);
    c.path = vcd_.text("path", "none");
    c.reset = vcd_.wire("reset", 1);
  }
  vcd_.scope("ata");
  c.intrq = vcd_.wire("INTRQ", 1);
  c.dmarq = vcd_.wire("DMARQ", 1);
  c.dmack = vcd_.wire("DMACK", 1);
  c.dev = vcd_.wire("dev", 1);
  c.command = vcd_.wire("command", 8);
  c.commandWritten = vcd_.event("command_written");
  // Starting from the current count keeps commands written before the recording from showing up as
  // a command_written event.
  c.commandWrites = m.channel(index).commandWrites();
  for (int position = 0; position < 2; ++position) {
    vcd_.scope(position == 0 ? "dev0" : "dev1");
    Device& d = c.devices[position];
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
}

// Compares the line's count of rising edges with that of the last look, to show a pulse that began
// and ended in between. If the count went from 4 to 5 and the level is low now, the line was up
// meanwhile, and sampling the level alone would miss it.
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
  PortDriver& port = bench_.port();
  // There is a single timer_armed signal for the whole port: it is high while the timer of at
  // least one adapter is armed.
  bool armed = false;
  for (size_t adapter = 0; adapter < port.adapterCount(); ++adapter) {
    armed = armed || port.timerArmed(adapter);
  }
  vcd_.set(timerArmed_, armed ? 1 : 0);
  for (size_t card = 0; card < cardCount_; ++card) {
    lookCard(card);
  }
}

// Reads the state of one card, its channel and its devices into the signals. The engine's mem_addr
// and mem_bytes are not set here, as they come with the transfers reported to accessed().
void BusWaveform::lookCard(size_t index) {
  Machine& m = bench_.machine();
  Card& c = cards_[index];
  vcd_.set(c.present, m.cardRemoved(index) ? 0 : 1);
  lookLine(c.irq);
  lookLine(c.hostIrq);
  if (CardBusCard* card = m.cardbus(index)) {
    vcd_.set(c.status, card->controllerStatus());
    vcd_.set(c.intctl, card->interruptControl());
    vcd_.set(c.control, card->controlRegister());
    vcd_.set(c.dataport, card->dataPortOpen() ? 1 : 0);
    vcd_.set(c.reset, card->inReset() ? 1 : 0);
    BusMasterEngine& engine = card->engine();
    uint8_t control = engine.readControl();
    vcd_.set(c.start, (control & card::kEngineStart) ? 1 : 0);
    vcd_.set(c.enable, (control & card::kEngineEnable) ? 1 : 0);
    vcd_.set(c.dir, (control & card::kEngineToMemory) ? 1 : 0);
    vcd_.set(c.busy, engine.busy() ? 1 : 0);
    vcd_.set(c.active, engine.active() ? 1 : 0);
    vcd_.set(c.event, engine.event() ? 1 : 0);
    vcd_.set(c.error, engine.error() ? 1 : 0);
    vcd_.set(c.dma, engine.dmaMode() ? 1 : 0);
    vcd_.set(c.position, engine.position());
    vcd_.set(c.dmack, engine.acknowledgingDma() ? 1 : 0);
  } else if (Pc16Card* card = m.pc16(index)) {
    vcd_.set(c.cardControl, card->cardControl());
    vcd_.setText(c.path, PathName(card->path()));
    vcd_.set(c.reset, card->inReset() ? 1 : 0);
    vcd_.set(c.dmack, 0);  // no bus-master engine: DMACK is never driven
  }

  AtaChannel& channel = m.channel(index);
  vcd_.set(c.intrq, channel.interrupt().level() ? 1 : 0);
  vcd_.set(c.dmarq, channel.dmaRequest() ? 1 : 0);
  vcd_.set(c.dev, static_cast<uint32_t>(channel.selected()));
  vcd_.set(c.command, channel.lastCommand());
  // Comparing counts rather than command bytes makes the event fire even when the same command is
  // written twice in a row. Several writes between two looks give one event.
  if (channel.commandWrites() != c.commandWrites) {
    c.commandWrites = channel.commandWrites();
    vcd_.trigger(c.commandWritten);
  }
  for (int position = 0; position < 2; ++position) {
    const Device& d = c.devices[position];
    const AtaDevice* device = channel.device(position);
    // An empty position is shown as undriven, which keeps it apart from a device whose status bits
    // are all 0.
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

// Engine transfers update only the card's mem_addr and mem_bytes and return early, leaving the bus
// signals to the other accesses. For those the strobe goes up here and stays up until settled().
void BusWaveform::accessed(TraceKind kind, uint32_t address, uint8_t, uint32_t value, bool block) {
  open();
  if (kind == TraceKind::DmaRead || kind == TraceKind::DmaWrite) {
    // The bus-master engine that is moving (the only one when just one card has an engine).
    for (size_t card = 0; card < cardCount_; ++card) {
      CardBusCard* c = bench_.machine().cardbus(card);
      if (c != nullptr && (c->engine().active() || cardCount_ == 1)) {
        vcd_.set(cards_[card].memAddr, address);
        vcd_.set(cards_[card].memBytes, value);
        break;
      }
    }
    close();
    return;
  }
  vcd_.set(addr_, address);
  // A block access reports its count in value, not its data: with a value of 128, count shows 128
  // and data is unknown. A single access shows its value as data, with a count of 1.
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

// Looks at the state while the strobe is still high and lowers the strobe in a second open() and
// close(), so the effects of an access appear inside its strobe. A port write at 7000 ns whose
// effects show at 7001 has iow fall at 7002; with no visible effect it falls at 7001.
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
  // An entry name that is not in kEntryNames still appears in the entry text, but raises no wire.
  for (unsigned i = 0; i < kEntries; ++i) {
    if (std::strcmp(kEntryNames[i], entry) == 0) {
      vcd_.set(entries_[i], 1);
    }
  }
  close();
}

void BusWaveform::left(const char* entry) {
  open();
  // State that the entry changed without a later access is picked up here, at the same stamp at
  // which its wire falls.
  look();
  vcd_.setText(entry_, kNoEntry);
  for (unsigned i = 0; i < kEntries; ++i) {
    if (std::strcmp(kEntryNames[i], entry) == 0) {
      vcd_.set(entries_[i], 0);
    }
  }
  close();
}

// The cdb signal carries just the first CDB byte, the SCSI operation code.
void BusWaveform::started(const SCSI_REQUEST_BLOCK& srb) {
  open();
  vcd_.set(cdb_, srb.Cdb[0]);
  vcd_.set(target_, srb.TargetId);
  close();
}

void BusWaveform::notified(SCSI_NOTIFICATION_TYPE type) {
  open();
  vcd_.setText(notification_, NotificationName(type));
  // The event marks each notification, even when the type, and so the text, is the same as the
  // last time.
  vcd_.trigger(notify_);
  look();
  close();
}

// As with notifications, the event tells apart requests that end one after another with the same
// SRB status.
void BusWaveform::completed(const Completion& completion) {
  open();
  vcd_.set(srbStatus_, completion.srbStatus);
  vcd_.trigger(completed_);
  close();
}

}  // namespace pellix::sim
