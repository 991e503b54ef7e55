/*
 * Connects the host's side of one ATA channel to its two devices and keeps the channel's interrupt
 * line in step with them. Register writes go to both devices, and each decides for itself whether
 * a command is meant for it. Reads, data words and DMA go to the device at selected_ alone, and
 * where that position is empty, device 1 or the wiring's idle value supplies the register reads.
 * Devices call back into updateInterrupt() in the middle of an access, so selected_ has to be
 * right before they are called.
 */
#include "sim/hw/ata_channel.h"

#include <cstring>

#include "sim/hw/ata_device.h"

namespace pellix::sim {

AtaChannel::AtaChannel(Clock& clock) : clock_(clock) {}

AtaChannel::~AtaChannel() {
  // The devices are disconnected while the channel still exists, because a device cancels its
  // scheduled step through the channel's clock. Their destructors then find no channel and leave
  // the clock alone.
  for (auto& d : devices_) {
    if (d) {
      d->disconnect();
    }
  }
}

// With a position out of range nothing changes, and the device passed in is destroyed with the
// parameter.
void AtaChannel::attach(int position, std::unique_ptr<AtaDevice> device) {
  if (position < 0 || position > 1) {
    return;
  }
  if (devices_[position]) {
    devices_[position]->disconnect();
  }
  devices_[position] = std::move(device);
  if (devices_[position]) {
    devices_[position]->connect(this, position);
  }
  // An emptied position has no device left to call this, and the line would keep its old level.
  updateInterrupt();
}

void AtaChannel::powerOn() {
  selected_ = 0;
  for (int position = 0; position < 2; ++position) {
    if (devices_[position]) {
      devices_[position]->disconnect();
      devices_[position]->connect(this, position);
    }
  }
  updateInterrupt();
}

AtaDevice* AtaChannel::device(int position) const {
  return position == 0 || position == 1 ? devices_[position].get() : nullptr;
}

void AtaChannel::setEmptyPosition(EmptyPosition wiring) {
  wiring_ = wiring;
}

uint8_t AtaChannel::emptyValue() const {
  return wiring_ == EmptyPosition::Floating ? 0xFF : 0x00;
}

AtaDevice* AtaChannel::standIn() const {
  return selected_ == 0 && !devices_[0] ? devices_[1].get() : nullptr;
}

uint8_t AtaChannel::readRegister(AtaRegister reg) {
  if (reg == AtaRegister::Data) {
    // A byte read still takes a whole word from the device; its upper half is lost.
    return static_cast<uint8_t>(readData16());
  }
  AtaDevice* d = devices_[selected_].get();
  if (!d) {
    AtaDevice* answering = standIn();
    return answering ? answering->readRegisterForAbsentDevice0(reg) : emptyValue();
  }
  uint8_t value = d->readRegister(reg);
  if (reg == AtaRegister::StatusCommand) {
    d->acknowledgeInterrupt();
  }
  return value;
}

void AtaChannel::writeRegister(AtaRegister reg, uint8_t value) {
  if (reg == AtaRegister::Data) {
    writeData16(value);
    return;
  }
  if (reg == AtaRegister::Device) {
    selected_ = (value & ata::kDeviceDev) ? 1 : 0;
  }
  bool diagnostic = false;  // a device takes EXECUTE DEVICE DIAGNOSTIC
  if (reg == AtaRegister::StatusCommand) {
    command_ = value;
    ++commandWrites_;
    // Has to be found out before the devices get the write, since taking the command makes them
    // busy and the test would then fail.
    for (auto& d : devices_) {
      diagnostic = diagnostic || (value == ata::kCmdExecuteDeviceDiagnostic && d &&
                                  (d->status() & ata::kStatusBsy) == 0);
    }
  }
  for (auto& d : devices_) {
    if (d) {
      d->writeRegister(reg, value);
    }
  }
  if (diagnostic) {
    selected_ = 0;  // the devices clear their Device registers for the diagnostic
  }
  if (reg == AtaRegister::Device || reg == AtaRegister::StatusCommand) {
    updateInterrupt();
  }
}

uint8_t AtaChannel::readAlternateStatus() {
  if (AtaDevice* d = devices_[selected_].get()) {
    return d->status();
  }
  AtaDevice* answering = standIn();
  return answering ? answering->readRegisterForAbsentDevice0(AtaRegister::StatusCommand)
                   : emptyValue();
}

void AtaChannel::writeDeviceControl(uint8_t value) {
  if (value & ata::kControlSrst) {
    // Both devices clear their Device registers at a software reset: device 0 is selected.
    selected_ = 0;
  }
  for (auto& d : devices_) {
    if (d) {
      d->writeDeviceControl(value);
    }
  }
  updateInterrupt();
}

uint16_t AtaChannel::readData16() {
  // readData() fills every byte, with the empty value if need be, so v needs no initial value.
  uint16_t v;
  readData(&v, sizeof v);
  return v;
}

void AtaChannel::writeData16(uint16_t value) {
  writeData(&value, sizeof value);
}

uint32_t AtaChannel::readData32() {
  uint32_t v;
  readData(&v, sizeof v);
  return v;
}

void AtaChannel::writeData32(uint32_t value) {
  writeData(&value, sizeof value);
}

void AtaChannel::readData(void* dst, size_t bytes) {
  auto* out = static_cast<uint8_t*>(dst);
  AtaDevice* d = devices_[selected_].get();
  // A device with 512 bytes left that is asked for 516 returns 512, and the last 4 bytes are
  // filled with the empty value.
  size_t moved = d ? d->readData(out, bytes) : 0;
  if (moved < bytes) {
    // Nobody drives the data lines past the device's DRQ blocks.
    std::memset(out + moved, emptyValue(), bytes - moved);
  }
}

void AtaChannel::writeData(const void* src, size_t bytes) {
  if (AtaDevice* d = devices_[selected_].get()) {
    d->writeData(static_cast<const uint8_t*>(src), bytes);
  }
}

bool AtaChannel::dmaRequest() const {
  AtaDevice* d = devices_[selected_].get();
  return d && d->dmaRequest();
}

size_t AtaChannel::dmaRead(void* dst, size_t maxBytes) {
  AtaDevice* d = devices_[selected_].get();
  return d ? d->dmaRead(static_cast<uint8_t*>(dst), maxBytes) : 0;
}

size_t AtaChannel::dmaWrite(const void* src, size_t maxBytes) {
  AtaDevice* d = devices_[selected_].get();
  return d ? d->dmaWrite(static_cast<const uint8_t*>(src), maxBytes) : 0;
}

void AtaChannel::updateInterrupt() {
  AtaDevice* d = devices_[selected_].get();
  // A device that is not selected can hold a request without driving the line; the request shows
  // once the selection moves to it.
  intrq_.set(d && d->interruptAsserted());
}

uint8_t AtaChannel::selectedTransferMode() const {
  const AtaDevice* d = devices_[selected_ & 1].get();
  return d != nullptr ? d->transferMode() : ata::kModePioDefault;
}

}  // namespace pellix::sim
