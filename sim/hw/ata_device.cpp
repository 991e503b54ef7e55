/*
 * Carries the behaviour that disk and packet devices share: the register file, busy periods, data
 * blocks, resets and injected faults, together with helpers for the IDENTIFY data. A command
 * enters at writeRegister(), which drops earlier activity, sets BSY and passes it to execute().
 * From there busyThen() runs a step after a delay, the step offers a data block, and moving the
 * block's last byte runs the next step, until complete() posts the final status. The window from
 * pos_ to blockEnd_, with phase_, decides what the host may move. Delays need the channel's clock,
 * so steps are scheduled only while the device is connected.
 */
#include "sim/hw/ata_device.h"

#include <algorithm>
#include <cstring>

namespace pellix::sim {

using namespace ata;

const BadBlockRange* AtaFaults::badBlockIn(uint64_t first, uint64_t count) const {
  const BadBlockRange* found = nullptr;
  for (const auto& r : badBlocks) {
    if (r.count > 0 && r.first < first + count && first < r.first + r.count) {
      // Ranges are compared by their first bad block inside the request, not by where they start.
      // For first 100 and count 8, ranges 104 (count 1) and 90 (count 12) compare as 104 and 100,
      // so the second is returned.
      if (!found || std::max(r.first, first) < std::max(found->first, first)) {
        found = &r;  // the earliest bad block in the range
      }
    }
  }
  return found;
}

bool AtaFaults::aborts(uint8_t command) const {
  return std::find(abortCommands.begin(), abortCommands.end(), command) != abortCommands.end();
}

const AtaFaults::CommandError* AtaFaults::errorFor(uint8_t command) const {
  for (const CommandError& e : commandErrors) {
    if (e.command == command) {
      return &e;
    }
  }
  return nullptr;
}

const AtaFaults::PacketSense* AtaFaults::senseFor(uint8_t opcode) const {
  for (const PacketSense& p : packetSenses) {
    if (p.opcode == opcode) {
      return &p;
    }
  }
  return nullptr;
}

bool AtaFaults::abortsPacket(uint8_t opcode) const {
  return std::find(abortPackets.begin(), abortPackets.end(), opcode) != abortPackets.end();
}

bool TransferModes::supports(uint8_t mode) const {
  uint8_t n = mode & kModeNumberMask;
  switch (mode & kModeKindMask) {
    case kModePioDefault:
      return n <= 1;  // 0x00 and 0x01: PIO default mode
    case kModePioFlowControl:
      return n <= 2 || (n == 3 && (advancedPio & 0x01)) || (n == 4 && (advancedPio & 0x02));
    case kModeSingleWordDma:
      return dma && (singleWordDma >> n & 1);
    case kModeMultiwordDma:
      // Bit n of the mask stands for mode n: with multiwordDma 0x07, mode 2 gives 7 >> 2 & 1 = 1
      // and mode 3 gives 0.
      return dma && (multiwordDma >> n & 1);
    default:
      return false;  // no Ultra DMA
  }
}

void TransferModes::putIdentify(uint16_t* w, uint8_t current) const {
  // The supported modes fill the low byte and the running mode sets one bit in the high byte. With
  // multiwordDma 0x07 and multiword mode 2 running, the word is 0x0007 | 0x0400 = 0x0407; a kind
  // that is not running adds 0.
  auto selected = [current](uint8_t kind) -> uint16_t {
    return (current & kModeKindMask) == kind
               ? static_cast<uint16_t>(0x100u << (current & kModeNumberMask))
               : 0;
  };
  w[kIdCapabilities] |= static_cast<uint16_t>((dma ? kCapDma : 0) | (advancedPio ? kCapIordy : 0));
  if (dma) {
    w[kIdSingleWordDma] = static_cast<uint16_t>(singleWordDma | selected(kModeSingleWordDma));
    w[kIdMultiwordDma] = static_cast<uint16_t>(multiwordDma | selected(kModeMultiwordDma));
    w[kIdMinMultiwordCycle] = 120;
    w[kIdRecMultiwordCycle] = 120;
  }
  w[kIdAdvancedPio] = advancedPio & 0x03;
  w[kIdPioCycle] = pioCycle;
  w[kIdPioCycleIordy] = pioCycleIordy;
}

AtaDevice::~AtaDevice() {
  cancelPending();
}

Clock& AtaDevice::clock() const {
  // Valid only while connected; cancelPending() tests channel_ before it comes here.
  return channel_->clock();
}

void AtaDevice::connect(AtaChannel* channel, int position) {
  channel_ = channel;
  position_ = position;
  nien_ = false;
  // An srst_ left over from before would make writeRegister() refuse every command after power-on.
  srst_ = false;
  beginReset(timing_.powerOn, false);
}

void AtaDevice::disconnect() {
  // Must come before channel_ is cleared, since the clock is reached through it.
  cancelPending();
  channel_ = nullptr;
}

void AtaDevice::cancelPending() {
  if (channel_ && pending_ != 0) {
    clock().cancel(pending_);
  }
  pending_ = 0;
  busyStep_ = nullptr;
}

// Faults are laid over the returned value and status_ keeps the real state. Command acceptance and
// the PIO loops test this function, so stayBusy also stops them, not just the host's polling.
uint8_t AtaDevice::status() const {
  uint8_t s = status_;
  if (faults_.stayBusy) {
    s |= kStatusBsy;
  }
  if (faults_.drqStuck) {
    s |= kStatusDrq;
  }
  return s;
}

bool AtaDevice::selectedByDeviceRegister() const {
  return ((device_ & kDeviceDev) != 0) == (position_ == 1);
}

uint8_t AtaDevice::readRegister(AtaRegister reg) const {
  if (faults_.busyShowsStatus && (status() & kStatusBsy) != 0) {
    return status();
  }
  switch (reg) {
    case AtaRegister::ErrorFeatures:
      return error_;
    case AtaRegister::SectorCount:
      return count_;
    case AtaRegister::LbaLow:
      return sector_;
    case AtaRegister::LbaMid:
      return cylLow_;
    case AtaRegister::LbaHigh:
      return cylHigh_;
    case AtaRegister::Device:
      return device_;
    case AtaRegister::StatusCommand:
      return status();
    case AtaRegister::Data:
      break;
  }
  return 0xFF;
}

uint8_t AtaDevice::readRegisterForAbsentDevice0(AtaRegister reg) const {
  return reg == AtaRegister::StatusCommand ? kStatusAbsentDevice : readRegister(reg);
}

void AtaDevice::writeRegister(AtaRegister reg, uint8_t value) {
  switch (reg) {
    case AtaRegister::ErrorFeatures:
      // One register number serves two registers: a write lands in features_, a read returns
      // error_.
      features_ = value;
      return;
    case AtaRegister::SectorCount:
      count_ = value;
      return;
    case AtaRegister::LbaLow:
      sector_ = value;
      return;
    case AtaRegister::LbaMid:
      cylLow_ = value;
      return;
    case AtaRegister::LbaHigh:
      cylHigh_ = value;
      return;
    case AtaRegister::Device:
      device_ = value;
      return;
    case AtaRegister::Data:
      return;
    case AtaRegister::StatusCommand:
      break;
  }
  // Command. EXECUTE DEVICE DIAGNOSTIC is taken by both devices that are not busy: each runs
  // its self-test and posts its signature; device 0 reports the result with an interrupt.
  if (value == kCmdExecuteDeviceDiagnostic && !srst_ && (status() & kStatusBsy) == 0) {
    beginReset(timing_.reset, position_ == 0);
    return;
  }
  // Only the selected device takes it, and only when it is not busy; a packet device
  // takes DEVICE RESET even when busy (it is the way out of a hung command).
  if (!selectedByDeviceRegister() || srst_) {
    return;
  }
  bool busy = (status() & kStatusBsy) != 0;
  if (busy && !(isPacketDevice() && value == kCmdDeviceReset)) {
    return;
  }
  // Comes first so that a scheduled step or half-moved block of an earlier command cannot act on
  // the new one. It also withdraws an interrupt the host has not acknowledged.
  dropActivity();
  status_ = static_cast<uint8_t>((status_ & ~(kStatusDrq | kStatusErr)) | kStatusBsy);
  error_ = 0;
  ++commandsTaken_;
  if (commandHook_) {
    // The count already includes this command, and the faults are looked up only after the hook
    // has run.
    commandHook_(commandsTaken_, value);
  }
  if (const AtaFaults::CommandError* fault = faults_.errorFor(value)) {
    const uint8_t error = fault->error;
    // The last argument sets ERR even when the configured error value is 0. This lookup comes
    // before aborts(), so a command listed in both ends with this error.
    busyThen(timing_.command, [this, error] { complete(error, true, true); });
    return;
  }
  if (faults_.aborts(value)) {
    busyThen(timing_.command, [this] { complete(kErrorAbrt); });
    return;
  }
  execute(value);
}

void AtaDevice::writeDeviceControl(uint8_t value) {
  bool srst = (value & kControlSrst) != 0;
  bool nien = (value & kControlNien) != 0;
  if (nien != nien_) {
    nien_ = nien;
    channel_->updateInterrupt();
  }
  // Only a change of SRST acts: writing it set again does nothing, and the timed reset starts when
  // it is released.
  if (srst && !srst_) {
    // Reset asserted: the device drops what it was doing and stays busy while SRST is held.
    srst_ = true;
    dropActivity();
    status_ = kStatusBsy;
  } else if (!srst && srst_) {
    srst_ = false;
    beginReset(timing_.reset, false);
  }
}

void AtaDevice::acknowledgeInterrupt() {
  if (intrq_) {
    intrq_ = false;
    channel_->updateInterrupt();
  }
}

void AtaDevice::raiseInterrupt() {
  intrq_ = true;
  channel_->updateInterrupt();
}

// Leaves status_ as it is, so each caller sets the status that fits. pos_ and blockEnd_ also stay,
// but nothing moves while phase_ is Idle.
void AtaDevice::dropActivity() {
  cancelPending();
  source_ = nullptr;
  sink_ = nullptr;
  phase_ = Phase::Idle;
  dmarq_ = false;
  then_ = nullptr;
  intrq_ = false;
  channel_->updateInterrupt();
}

void AtaDevice::sendIdentify(const uint16_t words[kIdentifyWords]) {
  // Copied now, so the caller's array need not outlive the delay.
  putWords(buffer_, words, kIdentifyWords);
  source_ = nullptr;
  pos_ = 0;
  if (faults_.identifyNeverDrq) {
    busyThen(timing_.identify, [this] { stall(); });
    return;
  }
  busyThen(faults_.identifyDelay.value_or(timing_.identify), [this] {
    // The interrupt announces the block; complete() then ends the command without a second one.
    offerBlock(Phase::PioIn, kSectorBytes, true, [this] { complete(0, false); });
  });
}

void AtaDevice::beginReset(Micros delay, bool interruptAfter, bool keepSelection) {
  dropActivity();
  status_ = kStatusBsy;
  busyThen(delay, [this, interruptAfter, keepSelection] {
    // Read when the delay ends, and before postSignature() zeroes device_. Without keepSelection,
    // a Device value written during the reset is replaced by 0.
    uint8_t selection = keepSelection ? (device_ & kDeviceDev) : 0;
    onReset();
    postSignature();
    device_ = selection;
    if (interruptAfter) {
      raiseInterrupt();
    }
  });
}

void AtaDevice::postSignature() {
  count_ = kSignatureCount;
  sector_ = kSignatureSector;
  cylLow_ = isPacketDevice() ? kSignaturePacketLow : kSignatureAtaLow;
  cylHigh_ = isPacketDevice() ? kSignaturePacketHigh : kSignatureAtaHigh;
  device_ = 0x00;
  error_ = kDiagnosticPassed;
  status_ = statusAfterReset();
}

uint8_t AtaDevice::statusAfterReset() const {
  return isPacketDevice() ? 0x00 : (kStatusDrdy | kStatusDsc);
}

void AtaDevice::busyThen(Micros delay, Step step) {
  cancelPending();
  status_ = static_cast<uint8_t>((status_ & ~kStatusDrq) | kStatusBsy);
  // With no delay the step runs before this returns, which is what lets readData() carry on into
  // the next block. The callers here therefore make this their last action.
  if (delay == 0) {
    step();
    return;
  }
  busyStep_ = std::move(step);
  pending_ = clock().scheduleIn(delay, [this] {
    // The id is cleared and the step moved out before it runs, because the step may call
    // busyThen() itself. That would otherwise cancel an event that has already fired and overwrite
    // the callable being run.
    pending_ = 0;
    Step next = std::move(busyStep_);
    next();
  });
}

void AtaDevice::complete(uint8_t error, bool interrupt, bool check) {
  phase_ = Phase::Idle;
  source_ = nullptr;
  sink_ = nullptr;
  dmarq_ = false;
  then_ = nullptr;
  error_ = error;
  // `check` sets ERR for a command that fails with an error register of 0. The interrupt follows
  // last, when the final status is in place.
  status_ = static_cast<uint8_t>(readyBits_ | (error || check ? kStatusErr : 0));
  if (interrupt) {
    raiseInterrupt();
  }
}

void AtaDevice::setSeekComplete(bool on) {
  readyBits_ = static_cast<uint8_t>(on ? readyBits_ | kStatusDsc : readyBits_ & ~kStatusDsc);
  // readyBits_ takes the change at once for later completions, but the visible status follows only
  // when the device is ready. A packet device thus keeps its 0x00 after a reset.
  if (!(status_ & kStatusBsy) && (status_ & kStatusDrdy)) {
    status_ = static_cast<uint8_t>(on ? status_ | kStatusDsc : status_ & ~kStatusDsc);
  }
}

// Ends the busy period with neither DRQ nor an interrupt and leaves error_ alone, so the host sees
// a ready device that never offers its data.
void AtaDevice::stall() {
  phase_ = Phase::Idle;
  sink_ = nullptr;
  dmarq_ = false;
  then_ = nullptr;
  status_ = readyBits_;
}

void AtaDevice::enterPhase(Phase phase, size_t bytes, Step then) {
  phase_ = phase;
  bool in = phase == Phase::PioIn || phase == Phase::DmaIn;
  // blockEnd_ is a position in the whole transfer, not a length, and is capped at the transfer's
  // end: with pos_ 512, 512 bytes asked and 700 in all, it is 700 and the block is 188 bytes.
  blockEnd_ = std::min(in ? inBytes() : outBytes(), pos_ + bytes);
  then_ = std::move(then);
}

void AtaDevice::offerBlock(Phase phase, size_t bytes, bool interrupt, Step then) {
  // Without a sink the host's data collects in buffer_, which must have room before enterPhase()
  // caps the block at outBytes(). Growing it keeps the blocks already received.
  if (phase == Phase::PioOut && sink_ == nullptr && pos_ + bytes > buffer_.size()) {
    buffer_.resize(pos_ + bytes);
  }
  enterPhase(phase, bytes, std::move(then));
  status_ = static_cast<uint8_t>(readyBits_ | kStatusDrq);
  if (interrupt) {
    raiseInterrupt();
  }
}

void AtaDevice::offerDma(Phase phase, size_t bytes, Step then) {
  if (phase == Phase::DmaOut && sink_ == nullptr && pos_ + bytes > buffer_.size()) {
    buffer_.resize(pos_ + bytes);
  }
  enterPhase(phase, bytes, std::move(then));
  // During a DMA data transfer the device holds DRQ with BSY clear and asserts DMARQ.
  status_ = static_cast<uint8_t>(readyBits_ | kStatusDrq);
  // dmaRead() and dmaWrite() move nothing until this is set; no interrupt is raised here, unlike
  // offerBlock().
  dmarq_ = true;
}

void AtaDevice::blockMoved() {
  phase_ = Phase::Idle;
  dmarq_ = false;
  status_ = static_cast<uint8_t>((status_ & ~kStatusDrq) | kStatusBsy);
  // Moved out first because the step may offer the next block, which stores a new then_. If there
  // is no step, the device stays busy.
  Step then = std::move(then_);
  then_ = nullptr;
  if (then) {
    then();
  }
}

size_t AtaDevice::readData(uint8_t* dst, size_t bytes) {
  size_t moved = 0;
  // A block whose successor is ready at once (zero block latency) is read on in the same call.
  while (moved < bytes && phase_ == Phase::PioIn && !(status() & kStatusBsy)) {
    size_t n = std::min(bytes - moved, blockEnd_ - pos_);
    std::memcpy(dst + moved, inData() + pos_, n);
    pos_ += n;
    moved += n;
    // For 1024 bytes in blocks of 512, the first pass moves 512 and blockMoved() runs the next
    // step. If that offers a block at once, a second pass moves the rest; if it waits, phase_ is
    // Idle and 512 is returned.
    if (pos_ == blockEnd_) {
      blockMoved();
    }
  }
  return moved;
}

size_t AtaDevice::writeData(const uint8_t* src, size_t bytes) {
  size_t moved = 0;
  while (moved < bytes && phase_ == Phase::PioOut && !(status() & kStatusBsy)) {
    size_t n = std::min(bytes - moved, blockEnd_ - pos_);
    // outData() is asked again on each pass, since the step run by blockMoved() can resize
    // buffer_.
    std::memcpy(outData() + pos_, src + moved, n);
    pos_ += n;
    moved += n;
    if (pos_ == blockEnd_) {
      blockMoved();
    }
  }
  return moved;
}

size_t AtaDevice::dmaRead(uint8_t* dst, size_t maxBytes) {
  if (!dmarq_ || phase_ != Phase::DmaIn) {
    return 0;
  }
  // Stops at the block's end even when the next block is ready, so the caller has to ask again,
  // unlike with readData().
  size_t n = std::min(maxBytes, blockEnd_ - pos_);
  std::memcpy(dst, inData() + pos_, n);
  pos_ += n;
  if (pos_ == blockEnd_) {
    blockMoved();
  }
  return n;
}

size_t AtaDevice::dmaWrite(const uint8_t* src, size_t maxBytes) {
  if (!dmarq_ || phase_ != Phase::DmaOut) {
    return 0;
  }
  size_t n = std::min(maxBytes, blockEnd_ - pos_);
  std::memcpy(outData() + pos_, src, n);
  pos_ += n;
  if (pos_ == blockEnd_) {
    blockMoved();
  }
  return n;
}

void FinishIdentify(uint16_t* words, const IdentifyWords& fixed) {
  // Fixed words go in before the sum so that it covers them. A fixed integrity word is kept as
  // given, even if it does not match.
  for (const auto& [index, value] : fixed) {
    words[index] = value;
  }
  if (fixed.count(kIdIntegrity) != 0) {
    return;
  }
  uint8_t sum = kIntegritySignature;
  for (size_t i = 0; i < kIdIntegrity; ++i) {
    sum = static_cast<uint8_t>(sum + (words[i] & 0xFF) + (words[i] >> 8));
  }
  // The high byte brings the sum of all bytes up to and including this word to 0 modulo 256: a sum
  // of 0x30 gives 0xD0, and 0x30 + 0xD0 = 0x100.
  words[kIdIntegrity] =
      static_cast<uint16_t>(static_cast<uint8_t>(-sum) << 8 | kIntegritySignature);
}

void AtaDevice::putString(uint16_t* words, size_t first, size_t wordCount, std::string_view text) {
  for (size_t i = 0; i < wordCount; ++i) {
    auto at = [&](size_t k) -> uint16_t {
      // The cast keeps characters above 0x7F from being sign-extended into the other byte of the
      // word.
      return k < text.size() ? static_cast<uint8_t>(text[k]) : uint16_t{' '};
    };
    // The first character goes into the high byte: "ABC" in two words gives 0x4142 and 0x4320,
    // padded with a space. Longer text is cut off.
    words[first + i] = static_cast<uint16_t>(at(2 * i) << 8 | at(2 * i + 1));
  }
}

void AtaDevice::putWords(std::vector<uint8_t>& out, const uint16_t* words, size_t count) {
  out.resize(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // Low byte first whatever the host's byte order, so 0x4142 is sent as 0x42, 0x41.
    out[2 * i] = static_cast<uint8_t>(words[i]);
    out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
}

}  // namespace pellix::sim
