/*
 * Carries a simulated ATAPI device through the PACKET protocol and answers the SCSI commands that
 * its models share. execute() starts each ATA command; for PACKET it collects a 12-byte packet,
 * and packetReceived() passes that to the model's packet() unless an armed fault answers first.
 * The model replies through sendData(), receiveData(), good() or checkCondition(), which end in
 * statusPhase(). The count and cylinder registers serve both sides: the host's values must be read
 * before the device overwrites them with the interrupt reason and block size. sense_ holds the
 * last command's outcome for REQUEST SENSE to report.
 */
#include "sim/hw/atapi_device.h"

#include <algorithm>
#include <cstring>

namespace pellix::sim {

using namespace ata;

namespace {

constexpr size_t kCdbBytes = 12;
// Largest byte count a data block announces (16-bit count, even for a block that is followed by
// another).
constexpr uint16_t kMaxBlockBytes = 0xFFFE;
// Mode parameter header of MODE SENSE(10)/MODE SELECT(10) (SPC-2 8.3.3).
constexpr size_t kModeHeader10 = 8;
// Page control field of MODE SENSE (SPC-2 7.8): current, changeable, default, saved.
constexpr uint8_t kPageControlChangeable = 1;
constexpr uint8_t kPageControlDefault = 2;
constexpr uint8_t kPageControlSaved = 3;
// Page code that asks MODE SENSE for every page in modePages_ instead of a single one.
constexpr uint8_t kAllPages = 0x3F;
// Fixed-format sense data (SPC-2 7.20.2).
constexpr size_t kSenseBytes = 18;
constexpr uint8_t kSenseCurrent = 0x70;
constexpr uint8_t kSenseValid = 0x80;
constexpr uint8_t kSenseFilemark = 0x80;
constexpr uint8_t kSenseEom = 0x40;
constexpr uint8_t kSenseIli = 0x20;
// Standard INQUIRY data (SPC-2 7.3.2).
constexpr size_t kInquiryBytes = 36;
constexpr uint8_t kInquiryRemovable = 0x80;
constexpr uint8_t kInquiryAtapiFormat = 0x32;  // ATAPI version 3, response data format 2

// Fills exactly width bytes without a terminator: longer text is cut, shorter text is padded with
// spaces. "PELLIX" in the 8-byte vendor field is followed by two spaces.
void putPadded(uint8_t* out, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) {
    out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

}  // namespace

// The base class is initialised first, so config.timing is read before config is moved into
// config_. A unit attention raised here carries the default code of unitAttentionCode_, power-on
// or reset.
AtapiDevice::AtapiDevice(AtapiConfig config)
    : AtaDevice(config.timing), config_(std::move(config)) {
  unitAttention_ = config_.unitAttentionAtPowerOn;
}

// Drops the continuation of an interrupted PIO data phase, so that it cannot run for a command the
// reset has ended.
void AtapiDevice::onReset() {
  dmaCommand_ = false;
  dataDone_ = nullptr;
}

uint8_t AtapiDevice::statusAfterReset() const {
  return config_.readyAfterReset ? static_cast<uint8_t>(kStatusDrdy | kStatusDsc) : 0x00;
}

void AtapiDevice::identifyPacket(uint16_t w[kIdentifyWords]) const {
  std::fill(w, w + kIdentifyWords, uint16_t{0});
  w[kIdConfig] =
      static_cast<uint16_t>(kConfigPacket | (config_.deviceType & 0x1F) << kConfigDeviceTypeShift |
                            (config_.removable ? kConfigRemovable : 0) |
                            (config_.packetDrqInterrupt ? kConfigIntrqDrq : 0));
  putString(w, kIdSerial, kIdSerialChars / 2, config_.serial);
  putString(w, kIdFirmware, kIdFirmwareChars / 2, config_.firmware);
  putString(w, kIdModel, kIdModelChars / 2, config_.model);
  w[kIdCapabilities] = kCapLba;  // always set by a packet device
  w[kIdValidity] = kValidTimingWords;
  modes().putIdentify(w, transferMode_);
  w[kIdMajorVersion] = kMajorAta1To4;
  FinishIdentify(w, config_.identifyWords);
}

// Joins the two cylinder registers: high 0x08 and low 0x00 give 2048 bytes.
uint16_t AtapiDevice::byteCountLimit() const {
  uint16_t limit = static_cast<uint16_t>(cylHigh_ << 8 | cylLow_);
  // Zero is not a valid limit for a PIO data phase; take it as the largest one.
  return limit == 0 ? kMaxBlockBytes : limit;
}

// Replies are put off with busyThen(), so the device stays busy for the configured time before
// registers and status change.
void AtapiDevice::execute(uint8_t command) {
  switch (command) {
    case kCmdIdentifyDevice:
      // Aborted, with the signature placed so that the host knows what answered.
      busyThen(timing().command, [this] {
        count_ = kSignatureCount;
        sector_ = kSignatureSector;
        cylLow_ = kSignaturePacketLow;
        cylHigh_ = kSignaturePacketHigh;
        complete(kErrorAbrt);
      });
      return;
    case kCmdIdentifyPacketDevice: {
      uint16_t words[kIdentifyWords];
      identifyPacket(words);
      sendIdentify(words);
      return;
    }
    case kCmdDeviceReset:
      beginReset(timing().reset, false, true);
      return;
    case kCmdPacket:
      if ((features_ & kPacketDma) && !config_.dma) {
        busyThen(timing().command, [this] { complete(kErrorAbrt); });
        return;
      }
      // The transfer type and byte-count limit are latched now, because setReason() and
      // setByteCount() later reuse the registers they depend on.
      dmaCommand_ = (features_ & kPacketDma) != 0;
      limit_ = byteCountLimit();
      busyThen(timing().packet, [this] {
        // This fault never requests the packet, which leaves the host to run into its own timeout.
        if (faults().packetNeverDrq) {
          stall();
          return;
        }
        // CoD without IO tells the host that the device wants a command packet, not data.
        setReason(kReasonCoD);
        buffer_.assign(kCdbBytes, 0);
        pos_ = 0;
        offerBlock(Phase::PioOut, kCdbBytes, config_.packetDrqInterrupt,
                   [this] { packetReceived(); });
      });
      return;
    case kCmdSetFeatures:
      if (features_ == kFeatureSetTransferMode && setTransferMode()) {
        busyThen(timing().command, [this] { complete(); });
      } else {
        busyThen(timing().command, [this] { complete(kErrorAbrt); });
      }
      return;
    case kCmdCheckPowerMode:
    case kCmdIdleImmediate:
    case kCmdStandbyImmediate:
      busyThen(timing().command, [this, command] {
        // A count of 0xFF reports the active or idle state. The two other commands only complete,
        // and no power state is kept.
        if (command == kCmdCheckPowerMode) {
          count_ = 0xFF;
        }
        complete();
      });
      return;
    default:
      busyThen(timing().command, [this] { complete(kErrorAbrt); });
      return;
  }
}

TransferModes AtapiDevice::modes() const {
  return TransferModes::Of(config_);
}

// The requested mode arrives in the count register. An unsupported value leaves transferMode_ as
// it was, and execute() aborts the command.
bool AtapiDevice::setTransferMode() {
  if (!modes().supports(count_)) {
    return false;
  }
  transferMode_ = count_;
  return true;
}

// Runs once the 12 packet bytes are in buffer_. They are copied because the data phase reuses
// buffer_, and the delayed handler needs its own copy as well. The packet is recorded even if a
// fault then answers it.
void AtapiDevice::packetReceived() {
  std::vector<uint8_t> cdb(buffer_.begin(), buffer_.begin() + kCdbBytes);
  packets_.push_back(cdb);
  if (packetHook_) {
    packetHook_(cdb.data());
  }
  // Faults are looked up when the delay ends, after the hook has run. An abort fault takes
  // precedence over a sense fault for the same opcode, and either one keeps the packet from the
  // model.
  busyThen(timing().command, [this, cdb] {
    if (faults().abortsPacket(cdb[0])) {
      checkCondition(scsi::kAbortedCommand, scsi::kAscNone);
      return;
    }
    if (const AtaFaults::PacketSense* fault = faults().senseFor(cdb[0])) {
      checkCondition(fault->key, fault->code);
      return;
    }
    packet(cdb.data());
  });
}

// Reads up to byte 9, so the packet must have at least 10 bytes. A READ(10) with bytes 2-5 of 00
// 00 00 10 and bytes 7-8 of 00 04 gives first block 16, count 4. A seek has no length field and
// counts as one block.
std::optional<std::pair<uint64_t, uint64_t>> PacketBlocks(const uint8_t* cdb) {
  constexpr uint8_t kWrite10 = 0x2A;
  constexpr uint8_t kVerify10 = 0x2F;
  constexpr uint8_t kWrite12 = 0xAA;
  const uint64_t lba = be32(&cdb[2]);
  switch (cdb[0]) {
    case scsi::kRead10:
    case kWrite10:
    case kVerify10:
      return std::make_pair(lba, uint64_t{be16(&cdb[7])});
    case scsi::kRead12:
    case kWrite12:
      return std::make_pair(lba, uint64_t{be32(&cdb[6])});
    case scsi::kReadCd:
      return std::make_pair(lba, uint64_t{be24(&cdb[6])});
    case scsi::kSeek10:
      return std::make_pair(lba, uint64_t{1});
    default:
      return std::nullopt;
  }
}

// Builds the Error register from the sense, with the key in its upper bits. Only an illegal
// request or aborted command also sets ABRT; other keys, such as NOT READY, leave it clear.
uint8_t AtapiDevice::errorFor(const Sense& s) const {
  uint8_t e = static_cast<uint8_t>(s.key << kErrorSenseKeyShift);
  if (s.key == scsi::kIllegalRequest || s.key == scsi::kAbortedCommand) {
    e |= kErrorAbrt;
  }
  if (s.endOfMedium) {
    e |= kErrorEom;
  }
  if (s.illegalLength) {
    e |= kErrorIli;
  }
  return e;
}

// Ends a packet command; CoD and IO together mark the status phase. With the delay fault,
// completion is signalled while the reason still reads as data-in, and the proper reason follows
// later.
void AtapiDevice::statusPhase(uint8_t error, bool check) {
  if (const std::optional<Micros> late = faults().statusReasonDelay) {
    setReason(kReasonIo);  // still the data phase's reason
    complete(error, true, check);
    // The command number ties the late update to this command. Without it, the event could
    // overwrite the count register after the host had started another command.
    const uint64_t command = commandsTaken();
    clock().scheduleIn(*late, [this, command] {
      if (connected() && commandsTaken() == command) {
        setReason(kReasonCoD | kReasonIo);
      }
    });
    return;
  }
  setReason(kReasonCoD | kReasonIo);
  complete(error, true, check);
}

// Success wipes the stored sense at once, even when the status itself is delayed.
void AtapiDevice::good(Micros delay) {
  sense_ = Sense{};
  if (delay == 0) {
    statusPhase(0);
    return;
  }
  busyThen(delay, [this] { statusPhase(0); });
}

void AtapiDevice::checkCondition(uint8_t key, uint16_t code, Micros delay) {
  Sense s;
  s.key = key;
  s.code = code;
  checkCondition(s, delay);
}

// Stores the sense before status goes out, so a REQUEST SENSE sent right after the error finds it.
void AtapiDevice::checkCondition(const Sense& s, Micros delay) {
  sense_ = s;
  uint8_t error = errorFor(s);
  if (delay == 0) {
    statusPhase(error, true);
    return;
  }
  busyThen(delay, [this, error] { statusPhase(error, true); });
}

// Moves total bytes between buffer_ and the host, then runs after. For data-in the caller must
// have filled buffer_. DMA offers the whole buffer in one go, while PIO splits it in pioBlock().
void AtapiDevice::dataPhase(size_t total, bool toHost, std::function<void()> after) {
  // The buffer carries one pad byte after an odd count, so the last word has both bytes.
  buffer_.resize(total + (total & 1), 0);
  pos_ = 0;
  if (dmaCommand_) {
    setReason(toHost ? kReasonIo : 0);
    offerDma(toHost ? Phase::DmaIn : Phase::DmaOut, buffer_.size(),
             [this, after] { busyThen(timing().block, after); });
    return;
  }
  dataToHost_ = toHost;
  dataDone_ = std::move(after);
  pioBlock(total);
}

// Sends one block and calls itself for the rest. With a limit of 2048, 5000 bytes go as 2048, 2048
// and 904; a limit of 2047 is rounded down to 2046 for every block but the last. An odd last block
// of 13 bytes announces 13 but moves 14, including the pad byte.
void AtapiDevice::pioBlock(size_t remaining) {
  // One DRQ block per interrupt, none larger than the host's byte-count limit; a block that is
  // followed by another is even.
  size_t n = remaining <= limit_ ? remaining : size_t{limit_} & ~size_t{1};
  setReason(dataToHost_ ? kReasonIo : 0);
  setByteCount(n);
  offerBlock(dataToHost_ ? Phase::PioIn : Phase::PioOut, n + (n & 1), true, [this, remaining, n] {
    if (remaining > n) {
      busyThen(timing().block, [this, rest = remaining - n] { pioBlock(rest); });
    } else {
      // The callback is moved out and the member cleared before the call, since the callback may
      // start another data phase that sets dataDone_ again.
      auto done = std::move(dataDone_);
      dataDone_ = nullptr;
      done();
    }
  });
}

void AtapiDevice::sendData(std::vector<uint8_t> data, size_t allocation) {
  sendData(std::move(data), allocation, Sense{});
}

// Too much data is cut to the allocation silently, with no error. If nothing is left, the data
// phase is skipped and status follows directly.
void AtapiDevice::sendData(std::vector<uint8_t> data, size_t allocation, const Sense& after) {
  if (data.size() > allocation) {
    data.resize(allocation);
  }
  if (data.empty()) {
    finish(after);
    return;
  }
  size_t total = data.size();
  buffer_ = std::move(data);
  dataPhase(total, true, [this, after] { finish(after); });
}

// A zero length calls done at once with an empty vector and no data phase, so done must cope with
// running before this method returns.
void AtapiDevice::receiveData(size_t bytes, std::function<void(std::vector<uint8_t>)> done) {
  if (bytes == 0) {
    done({});
    return;
  }
  if (faults().writeNeverDrq) {
    stall();
    return;
  }
  buffer_.assign(bytes, 0);
  dataPhase(bytes, false, [this, bytes, done] {
    // Copies only the requested bytes, which leaves out the pad byte that dataPhase() adds after
    // an odd count.
    std::vector<uint8_t> data(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(bytes));
    done(std::move(data));
  });
}

void AtapiDevice::finish(const Sense& result) {
  if (result.none()) {
    good();
  } else {
    checkCondition(result);
  }
}

// A true result means status or data is already on its way, possibly a unit attention in place of
// the requested command, so the caller must not answer again.
bool AtapiDevice::answerCommon(const uint8_t* cdb) {
  if (!unitAttentionCheck(cdb[0])) {
    return true;
  }
  switch (cdb[0]) {
    case scsi::kInquiry:
      inquiry(cdb);
      return true;
    case scsi::kRequestSense:
      requestSense(cdb);
      return true;
    case scsi::kModeSense10:
      modeSense10(cdb);
      return true;
    case scsi::kModeSelect10:
      modeSelect10(cdb);
      return true;
    case scsi::kPreventAllow:
      preventAllow(cdb);
      return true;
    default:
      return false;
  }
}

// Returns false when it has answered with the pending unit attention, which is then cleared: the
// host sees it once and can repeat the command. The medium-changed fault is likewise used up here.
bool AtapiDevice::unitAttentionCheck(uint8_t opcode) {
  if (faults().mediumChanged) {
    faults().mediumChanged = false;
    raiseUnitAttention(scsi::kAscMediumChanged);
  }
  // INQUIRY and REQUEST SENSE go ahead despite the condition. INQUIRY leaves it pending, while
  // REQUEST SENSE may return it as its data.
  if (!unitAttention_ || opcode == scsi::kInquiry || opcode == scsi::kRequestSense) {
    return true;
  }
  unitAttention_ = false;
  checkCondition(scsi::kUnitAttention, unitAttentionCode_);
  return false;
}

bool AtapiDevice::mediumCheck() {
  if (mediumPresent()) {
    return true;
  }
  checkCondition(scsi::kNotReady, scsi::kAscMediumNotPresent);
  return false;
}

void AtapiDevice::inquiry(const uint8_t* cdb) {
  if (cdb[1] & 0x01) {  // EVPD: no vital product data pages
    checkCondition(scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb);
    return;
  }
  std::vector<uint8_t> d(kInquiryBytes, 0);
  d[0] = config_.deviceType;
  d[1] = config_.removable ? kInquiryRemovable : 0;
  d[2] = 0x00;
  d[3] = kInquiryAtapiFormat;
  // The length leaves out the first five bytes: 36 - 5 = 31. It stays 31 even if the allocation in
  // byte 4 cuts the reply.
  d[4] = kInquiryBytes - 5;  // additional length
  putPadded(&d[8], scsi::kInquiryVendorBytes, config_.vendor);
  putPadded(&d[16], scsi::kInquiryProductBytes, config_.product);
  putPadded(&d[32], scsi::kInquiryRevisionBytes, config_.revision);
  sendData(std::move(d), cdb[4]);
}

// Reports the stored sense first, then a pending unit attention, then a missing medium, each only
// if nothing earlier applies. Working on a copy matters: the good status that ends this command
// clears sense_.
void AtapiDevice::requestSense(const uint8_t* cdb) {
  Sense s = sense_;
  if (s.key == scsi::kNoSense && s.code == scsi::kAscNone && unitAttention_) {
    s.key = scsi::kUnitAttention;
    s.code = unitAttentionCode_;
    unitAttention_ = false;
  }
  if (s.key == scsi::kNoSense && s.code == scsi::kAscNone && !mediumPresent()) {
    s.key = scsi::kNotReady;
    s.code = scsi::kAscMediumNotPresent;
  }
  std::vector<uint8_t> d(kSenseBytes, 0);
  d[0] = static_cast<uint8_t>(kSenseCurrent | (s.infoValid ? kSenseValid : 0));
  d[2] = static_cast<uint8_t>((s.key & 0x0F) | (s.filemark ? kSenseFilemark : 0) |
                              (s.endOfMedium ? kSenseEom : 0) | (s.illegalLength ? kSenseIli : 0));
  putBe32(&d[3], s.information);
  // Counts the bytes after byte 7: 18 - 8 = 10.
  d[7] = kSenseBytes - 8;  // additional sense length
  d[12] = static_cast<uint8_t>(s.code >> 8);
  d[13] = static_cast<uint8_t>(s.code);
  sendData(std::move(d), cdb[4]);
}

void AtapiDevice::preventAllow(const uint8_t* cdb) {
  prevent_ = (cdb[4] & 0x01) != 0;
  good();
}

// Byte 4 selects the action: 0x02 ejects, 0x03 loads and 0x01 only starts, which needs a medium.
// The lock refuses ejecting but not loading.
void AtapiDevice::startStop(const uint8_t* cdb) {
  bool loadEjectBit = (cdb[4] & 0x02) != 0;
  bool start = (cdb[4] & 0x01) != 0;
  if (loadEjectBit && !start && prevent_) {
    checkCondition(scsi::kIllegalRequest, scsi::kAscRemovalPrevented);
    return;
  }
  if (loadEjectBit) {
    loadEject(start);
  } else if (start && !mediumPresent()) {
    checkCondition(scsi::kNotReady, scsi::kAscMediumNotPresent);
    return;
  }
  good();
}

// The page must hold at least its code and length bytes. A short change mask is filled with zeros,
// so bytes it doesn't cover are read-only. The given values also become the defaults, and a page
// with the same code is replaced.
void AtapiDevice::addModePage(std::vector<uint8_t> current, std::vector<uint8_t> changeable) {
  uint8_t code = current[0] & 0x3F;
  changeable.resize(current.size(), 0);
  modePages_[code] = ModePage{current, std::move(changeable), current};
}

void AtapiDevice::modeSense10(const uint8_t* cdb) {
  uint8_t control = cdb[2] >> 6;
  uint8_t code = cdb[2] & 0x3F;
  size_t allocation = be16(&cdb[7]);
  if (control == kPageControlSaved) {
    checkCondition(scsi::kIllegalRequest, scsi::kAscSavingNotSupported);
    return;
  }
  std::vector<uint8_t> d(kModeHeader10, 0);
  auto append = [&](const ModePage& page) {
    const auto& bytes = control == kPageControlChangeable ? page.changeable
                        : control == kPageControlDefault  ? page.defaults
                                                          : page.current;
    size_t at = d.size();
    d.insert(d.end(), bytes.begin(), bytes.end());
    // In the changeable view these two bytes come from the mask, so they are restored; otherwise
    // the host could not tell which page it is reading.
    d[at] = page.current[0];  // the code and length bytes are never masked
    d[at + 1] = page.current[1];
  };
  if (code == kAllPages) {
    for (const auto& [c, page] : modePages_) {
      append(page);
    }
  } else {
    auto it = modePages_.find(code);
    if (it == modePages_.end()) {
      checkCondition(scsi::kIllegalRequest, scsi::kAscInvalidFieldInCdb);
      return;
    }
    append(it->second);
  }
  // Leaves out its own two bytes: an 8-byte header and one 20-byte page give 26. It is set before
  // sendData() cuts the reply, so a host with a small allocation still learns the full size.
  putBe16(&d[0], static_cast<uint32_t>(d.size() - 2));  // mode data length
  d[2] = mediumType();
  sendData(std::move(d), allocation);
}

void AtapiDevice::modeSelect10(const uint8_t* cdb) {
  size_t length = be16(&cdb[7]);
  if (length == 0) {
    good();
    return;
  }
  receiveData(length, [this](std::vector<uint8_t> list) {
    if (list.size() < kModeHeader10) {
      checkCondition(scsi::kIllegalRequest, scsi::kAscParameterLengthError);
      return;
    }
    size_t at = kModeHeader10 + be16(&list[6]);  // skip block descriptors
    // Check every page before changing any.
    std::vector<std::pair<ModePage*, size_t>> pages;
    while (at < list.size()) {
      // The first test keeps the read of the length byte inside the list. For a 28-byte list with
      // a page at 8 and length byte 18, 8 + 2 + 18 = 28 just fits.
      if (at + 2 > list.size() || at + 2 + list[at + 1] > list.size()) {
        checkCondition(scsi::kIllegalRequest, scsi::kAscParameterLengthError);
        return;
      }
      auto it = modePages_.find(list[at] & 0x3F);
      if (it == modePages_.end() || it->second.current.size() != size_t{list[at + 1]} + 2u) {
        checkCondition(scsi::kIllegalRequest, scsi::kAscInvalidFieldInList);
        return;
      }
      ModePage& page = it->second;
      for (size_t i = 2; i < page.current.size(); ++i) {
        // XOR finds the bits that differ, and the inverted mask keeps those the host may not
        // change. Current 0x20, sent 0x21 and mask 0x00 leave 0x01, so the list is refused;
        // resending the current value passes.
        if ((list[at + i] ^ page.current[i]) & ~page.changeable[i]) {
          checkCondition(scsi::kIllegalRequest, scsi::kAscInvalidFieldInList);
          return;
        }
      }
      pages.emplace_back(&page, at);
      at += page.current.size();
    }
    // Reached only when the whole list is valid, so a refused list changes no page. If a page
    // occurs twice, the later copy wins.
    for (auto& [page, offset] : pages) {
      for (size_t i = 2; i < page->current.size(); ++i) {
        page->current[i] = list[offset + i];
      }
    }
    good();
  });
}

}  // namespace pellix::sim
