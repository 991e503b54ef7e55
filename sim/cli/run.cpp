/*
 * Carries out one plan on the simulated machine and writes its report. RunPlan makes a Runner,
 * whose run() reads the input files, builds the bench, attaches the devices, checks the block
 * ranges and creates the output files, and only then starts the driver. The steps go one at a time
 * through carryOut to the method for their kind; those that send SCSI requests do it through
 * execute(), which keeps the request and its outcome for a later expectation and counts for the
 * summary. failed_ holds the verdict and stuck_ that the driver still has a request. Read and
 * registry outputs take their places after the report, if the run succeeded.
 */
#include "sim/cli/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/scsi_codes.h"
#include "sim/bench/bench.h"
#include "sim/bench/bus_waveform.h"
#include "sim/bench/scsi_request.h"
#include "sim/cli/machine_file.h"
#include "sim/cli/staged_output.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/atapi_tape.h"
#include "sim/hw/block_store.h"
#include "sim/nt/registry_text.h"

namespace pellix::cli {
namespace {

constexpr uint32_t kDefaultBlockBytes = 512;  // a target without a device: disk-sized blocks
// With 512-byte blocks this gives 128 blocks a request, with 2048-byte blocks 32. chunkBlocks
// lowers it further when the adapter's own limit is smaller.
constexpr uint32_t kChunkBytes = 64 * 1024;   // largest transfer of one request block
constexpr size_t kShownBytes = 16;            // data bytes a read shows when not saved
constexpr size_t kModeBytesShown = 64;        // of a MODE SENSE reply
constexpr size_t kHexShownBytes = 4096;       // of the data a cdb returns, when not saved
constexpr uint32_t kDiscBlocks = 64;          // the built-in data disc
constexpr uint32_t kVolumeDescriptorBlock = 16;
constexpr uint8_t kRequestSense = 0x03;  // REQUEST SENSE
constexpr uint8_t kSenseBytes = 18;      // fixed-format sense data

// A disk geometry whose cylinders, heads and sectors per track hold the whole disk where one can.
void ChooseGeometry(uint64_t sectors, sim::AtaDiskConfig& config) {
  // Heads and sectors per track, tried from the largest cylinder down; the first shape that
  // divides the disk exactly wins. 2048 sectors leave a remainder with 16 x 63 = 1008, but fill 16
  // x 32 = 512 four times, which gives 4/16/32.
  static const uint16_t kShapes[][2] = {{16, 63}, {16, 32}, {16, 16}, {8, 16},
                                        {4, 16},  {2, 16},  {1, 16},  {1, 1}};
  // The highest cylinder count a shape may reach here. It also keeps the casts to 16 bits below
  // from losing bits.
  constexpr uint64_t kMaxCylinders = 16383;
  for (const auto& shape : kShapes) {
    uint64_t perCylinder = uint64_t{shape[0]} * shape[1];
    // Both tests are needed: 1 x 1 divides every size, but it can hold a disk only up to 16383
    // sectors. Zero sectors pass with the first shape and get 0 cylinders.
    if (sectors % perCylinder == 0 && sectors / perCylinder <= kMaxCylinders) {
      config.heads = shape[0];
      config.sectorsPerTrack = shape[1];
      config.cylinders = static_cast<uint16_t>(sectors / perCylinder);
      return;
    }
  }
  // No shape fits exactly, so the cylinders cover a part of the disk. 1000001 sectors become 992
  // cylinders of 1008, which leaves the last 65 sectors outside the geometry; 20000000 sectors
  // would need 19841 cylinders and are held at 16383.
  config.heads = 16;
  config.sectorsPerTrack = 63;
  config.cylinders = static_cast<uint16_t>(std::clamp<uint64_t>(sectors / 1008, 1, kMaxCylinders));
}

// Turns the plan's choice into the disk model's configuration for a store of `sectors` sectors. A
// geometry given in the plan is kept together with the LBA count beside it; otherwise both follow
// from the size, except that an LBA count given explicitly stays.
sim::AtaDiskConfig DiskConfig(const DeviceChoice& device, uint64_t sectors) {
  sim::AtaDiskConfig config = device.disk;
  if (!device.geometryGiven) {
    ChooseGeometry(sectors, config);
    if (!device.lbaSectorsGiven) {
      // A CHS-only disk counts no LBA sectors. Otherwise the count stops at 0x0FFFFFFF
      // (268435455), the most that 28 bits hold, however large the image is.
      config.lbaSectors =
          device.chsOnly ? 0 : static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x0FFFFFFF));
    }
  }
  // These come from the device choice itself and replace whatever the copied disk configuration
  // held for them.
  config.lba = !device.chsOnly;
  config.removable = device.removable;
  config.writeProtected = device.readOnly;
  config.timing = device.timing;
  return config;
}

// Puts one fault into effect at the time of the call, whatever its trigger says. It only adds:
// lists get one more entry and switches are turned on, and nothing here takes a fault back.
// Calling it twice for the same bad-blocks or command fault would enter it twice, which is why
// ArmFaults keeps track of what it has applied.
void ApplyFault(sim::AtaFaults& faults, const FaultChoice& f) {
  switch (f.kind) {
    case FaultKind::BadBlocks:
      faults.badBlocks.push_back({f.first, f.count,
                                  f.idNotFound ? sim::BadBlockRange::Kind::IdNotFound
                                               : sim::BadBlockRange::Kind::Uncorrectable});
      break;
    case FaultKind::AbortCommand:
      faults.abortCommands.push_back(f.code);
      break;
    case FaultKind::AbortPacket:
      faults.abortPackets.push_back(f.code);
      break;
    case FaultKind::StayBusy:
      faults.stayBusy = true;
      break;
    case FaultKind::WriteNeverDrq:
      faults.writeNeverDrq = true;
      break;
    case FaultKind::DrqStuck:
      faults.drqStuck = true;
      break;
    case FaultKind::NoMedium:
      faults.noMedium = true;
      break;
    case FaultKind::MediumChanged:
      faults.mediumChanged = true;
      break;
    case FaultKind::IdentifyDelay:
      faults.identifyDelay = f.delay;
      break;
    case FaultKind::IdentifyNeverDrq:
      faults.identifyNeverDrq = true;
      break;
    case FaultKind::NoInterrupt:
      faults.noInterrupt = true;
      break;
    case FaultKind::PacketNeverDrq:
      faults.packetNeverDrq = true;
      break;
    case FaultKind::BusyShowsStatus:
      faults.busyShowsStatus = true;
      break;
    case FaultKind::CommandError:
      faults.commandErrors.push_back({f.code, f.error});
      break;
    case FaultKind::PacketSense:
      // The additional sense code goes into the high byte and its qualifier into the low one: 0x3A
      // and 0x01 become 0x3A01.
      faults.packetSenses.push_back({f.code, f.key, static_cast<uint16_t>(f.asc << 8 | f.ascq)});
      break;
    case FaultKind::StatusReasonDelay:
      faults.statusReasonDelay = f.delay;
      break;
  }
}

// The device's faults, each from its trigger on: at once, at a virtual time (a clock event), or
// from the n-th command the device takes.
void ArmFaults(sim::Bench& bench, sim::AtaDevice* device, const std::vector<FaultChoice>& faults) {
  std::vector<FaultChoice> byCommand;  // armed by a command count or the blocks of a command
  for (const FaultChoice& f : faults) {
    switch (f.trigger) {
      case FaultTrigger::Always:
        ApplyFault(device->faults(), f);
        break;
      case FaultTrigger::AtTime:
        // The fault is captured by value, so the event does not depend on the list it came from.
        // The device pointer must still be valid when the clock reaches the time; the bench owns
        // both the clock and the device.
        bench.machine().clock().scheduleAt(f.when,
                                           [device, f] { ApplyFault(device->faults(), f); });
        break;
      case FaultTrigger::AtCommand:
      case FaultTrigger::AtBlocks:
        byCommand.push_back(f);
        break;
    }
  }
  // The command observers are registered only for a device that has such a fault.
  if (!byCommand.empty()) {
    // Each fault takes hold once: from the command that meets its trigger on.
    auto armed = std::make_shared<std::vector<bool>>(byCommand.size(), false);
    // The faults due at a command (its number `taken`, the blocks it addresses), each once.
    auto arm = [device, byCommand, armed](std::optional<uint64_t> taken,
                                          std::optional<std::pair<uint64_t, uint64_t>> blocks) {
      for (size_t i = 0; i < byCommand.size(); ++i) {
        const FaultChoice& f = byCommand[i];
        // An absent `taken` equals no command number, so the packet observer below cannot set off
        // a command-count fault. Block ranges meet when each begins before the other ends: a fault
        // on 8 blocks from 100 is due for a command on 96 to 103 (96 < 108 and 100 < 104), but not
        // for one that begins at 108.
        bool due = f.trigger == FaultTrigger::AtCommand
                       ? taken == f.when
                       : blocks && blocks->first < f.when + f.blocks &&
                             f.when < blocks->first + blocks->second;
        // The flags sit behind a shared pointer because `arm` is copied into both observers below.
        // With flags of its own in each copy, a fault could be applied once through the command
        // and again through the packet.
        if (due && !(*armed)[i]) {
          (*armed)[i] = true;
          ApplyFault(device->faults(), f);
        }
      }
    };
    device->onCommand([device, arm](uint64_t taken, uint8_t command) {
      arm(taken, device->commandBlocks(command));
    });
    // A packet device's blocks come in its command packets.
    if (device->isPacketDevice()) {
      // The cast relies on isPacketDevice having said yes. No command number is passed here, since
      // the packet belongs to a command that the observer above has already counted.
      static_cast<sim::AtapiDevice*>(device)->onPacket(
          [arm](const uint8_t* cdb) { arm(std::nullopt, sim::PacketBlocks(cdb)); });
    }
  }
}

// ", 2 IDENTIFY words fixed, 1 fault": what a machine file added to the device's model.
std::string FaultsNote(const DeviceChoice& device) {
  // The fixed words live in the disk configuration for disks and in the ATAPI one for packet
  // devices. The test for a missing ATAPI configuration comes before it is read, so a packet
  // device without one falls back to the disk's list.
  const sim::IdentifyWords& fixed =
      device.kind == DeviceKind::ImageDisk || device.kind == DeviceKind::MemoryDisk || !device.atapi
          ? device.disk.identifyWords
          : device.atapi->identifyWords;
  std::string note;
  if (size_t words = fixed.size(); words != 0) {
    note += ", " + std::to_string(words) + (words == 1 ? " IDENTIFY word" : " IDENTIFY words") +
            " fixed";
  }
  if (size_t n = device.faults.size(); n != 0) {
    note += ", " + std::to_string(n) + (n == 1 ? " fault" : " faults");
  }
  return note;
}

// The machine file's bad-blocks fault past its disk's end, named by the device's table ("dev0",
// "card1.dev1").
std::string DeviceFaultsPastEnd(const DeviceChoice& device, uint64_t sectors, size_t card,
                                int position) {
  // Stops at the first fault that lies past the end, so one line of error is enough for the
  // caller. An empty string means that none does.
  for (const FaultChoice& f : device.faults) {
    if (std::string past = BadBlocksPastEnd(f, sectors); !past.empty()) {
      return (card == 0 ? std::string() : "card" + std::to_string(card) + ".") + "dev" +
             std::to_string(position) + ": " + past;
    }
  }
  return {};
}

}  // namespace

// A small data disc: blank blocks with an ISO 9660 primary volume descriptor at block 16.
std::unique_ptr<sim::BlockStore> BuiltInDisc() {
  // 64 blocks of 2048 bytes, 131072 in all, start out as zeros. The descriptor then begins at byte
  // 16 x 2048 = 32768, and the fields not set below, such as the root directory record, stay zero.
  std::vector<uint8_t> bytes(kDiscBlocks * sim::AtapiCdrom::kBlockBytes, 0);
  uint8_t* descriptor = &bytes[kVolumeDescriptorBlock * sim::AtapiCdrom::kBlockBytes];
  descriptor[0] = 1;  // primary volume descriptor
  std::memcpy(descriptor + 1, "CD001", 5);
  descriptor[6] = 1;  // version
  // The volume identifier begins at offset 40 of a primary volume descriptor.
  std::memcpy(descriptor + 40, "PELLIX_BENCH", 12);
  return std::make_unique<sim::MemoryStore>(std::move(bytes));
}

// Why an image did not open, in one line: `kind` is "disk" or "CD-ROM", `openError` the errno
// that FileStore::open left.
std::string ImageOpenError(const char* kind, const std::string& path, bool readOnly,
                           int openError) {
  // The path is looked at again here because the kind of file explains a refusal better than the
  // errno of the open. That errno comes in as a value, since the ::stat call may overwrite errno
  // itself.
  const std::string image = std::string(kind) + " image " + Quoted(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "cannot open " + image + ": " + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return image + " is a directory";
  }
  if (!S_ISREG(st.st_mode)) {
    return image + " is not a regular file (a device, a FIFO or a socket)";
  }
  if (openError == EWOULDBLOCK) {
    return image + " is in use by another program" +
           (readOnly ? std::string(" that writes it") : std::string()) +
           " (an NBD export or pellixsim run on it holds its lock)";
  }
  // The hint is given only where it would help: opening for writing was denied and the file can be
  // read.
  const bool onlyReads = !readOnly && openError == EACCES && ::access(path.c_str(), R_OK) == 0;
  return "cannot open " + image + (readOnly ? "" : " for reading and writing") + ": " +
         std::strerror(openError) + (onlyReads ? " (add ,ro for read-only)" : "");
}

namespace {

// Kept outside the Runner because main asks for it after the Runner is gone. A stream's error flag
// stays set after a failed write but does not say why, so the first errno seen is stored here; 0
// means none was.
int reportErrno = 0;  // ReportWriteError

// A disc image without one whole block: a drive would show no disc to read, yet READ CAPACITY
// would report a last block of 0 - 1.
std::string ShortDiscImage(const std::string& path) {
  return "CD-ROM image " + Quoted(path) + " holds less than one 2048-byte block";
}

// The bytes of an image that no block of its device holds (a part of a block at the end, or all
// past a disk's 28-bit LBA limit): the device line says that they are left out (neither read
// nor written), or nothing when there are none. `used` is what the device's blocks cover.
std::string TailNote(uint64_t imageBytes, uint64_t used, const char* device) {
  // Example: an image of 1025 bytes on a disk of two 512-byte sectors gives 1025 - 1024 = 1, and
  // the note speaks of the image's last byte. An image that the blocks cover completely gives no
  // note.
  if (imageBytes <= used) {
    return std::string();
  }
  const uint64_t tail = imageBytes - used;
  return ", the image's last " +
         (tail == 1 ? std::string("byte") : std::to_string(tail) + " bytes") + " (past the " +
         device + ") left out";
}

// "ATA disk on "img", 2048 sectors (4/16/32), read-only": what a disk model became.
std::string DiskDescription(const DeviceChoice& device, const sim::AtaDisk& disk) {
  const sim::AtaDiskConfig& c = disk.config();
  std::string text = device.kind == DeviceKind::MemoryDisk ? "ATA disk in memory"
                                                           : "ATA disk on " + Quoted(device.path);
  text += ", " + std::to_string(disk.capacity()) +
          (disk.capacity() == 1 ? " sector (" : " sectors (") + std::to_string(c.cylinders) + "/" +
          std::to_string(c.heads) + "/" + std::to_string(c.sectorsPerTrack) + ")";
  // Mentioned only when the plan set the count and it differs from what the disk can address, as
  // the sector total in the line would otherwise mislead.
  if (device.lbaSectorsGiven && c.lbaSectors != disk.capacity()) {
    text += ", IDENTIFY counts " + std::to_string(c.lbaSectors) + " LBA sectors";
  }
  if (device.readOnly) {
    text += ", read-only";
  }
  if (device.removable) {
    text += ", removable";
  }
  if (device.chsOnly) {
    text += ", CHS only";
  }
  return text;
}

}  // namespace

// Builds the chosen device, hands it to the bench and describes it for the report. The bench
// becomes the owner; the pointers in the result are borrowed and last as long as it does. When
// `error` is set the other fields are not to be used, and a disk may already be attached, so the
// caller has to give up on the bench.
Attached AttachDevice(sim::Bench& bench, int position, const DeviceChoice& device, size_t card) {
  Attached a;
  switch (device.kind) {
    case DeviceKind::None:
      a.description = "none";
      break;
    case DeviceKind::MemoryDisk: {
      // Whole sectors only: a size of 1000 bytes becomes one sector, and the store is made 512
      // bytes long.
      uint64_t sectors = device.bytes / sim::ata::kSectorBytes;
      sim::AtaDisk* disk =
          bench.attachTo(card, position,
                         std::make_unique<sim::AtaDisk>(
                             DiskConfig(device, sectors),
                             std::make_unique<sim::SparseStore>(sectors * sim::ata::kSectorBytes)));
      // Checked after the disk is built, because its capacity depends on the geometry and LBA
      // settings as well as on the size of the store.
      a.error = DeviceFaultsPastEnd(device, disk->capacity(), card, position);
      if (!a.error.empty()) {
        return a;
      }
      ArmFaults(bench, disk, device.faults);
      a.device = disk;
      a.hasBlocks = true;
      a.blocks = disk->capacity();
      a.description = DiskDescription(device, *disk) + FaultsNote(device);
      break;
    }
    case DeviceKind::ImageDisk: {
      std::unique_ptr<sim::FileStore> store = sim::FileStore::open(device.path, device.readOnly);
      if (!store) {
        a.error = ImageOpenError("disk", device.path, device.readOnly, errno);
        return a;
      }
      // Read now, since the store is moved into the disk below and the tail note still needs the
      // size.
      const uint64_t imageBytes = store->size();
      uint64_t sectors = imageBytes / sim::ata::kSectorBytes;
      if (sectors == 0) {
        a.error = "disk image " + Quoted(device.path) + " holds less than one 512-byte sector";
        return a;
      }
      sim::AtaDisk* disk = bench.attachTo(
          card, position,
          std::make_unique<sim::AtaDisk>(DiskConfig(device, sectors), std::move(store)));
      a.error = DeviceFaultsPastEnd(device, disk->capacity(), card, position);
      if (!a.error.empty()) {
        return a;
      }
      ArmFaults(bench, disk, device.faults);
      a.device = disk;
      a.hasBlocks = true;
      a.blocks = disk->capacity();
      a.description =
          DiskDescription(device, *disk) +
          TailNote(imageBytes, disk->capacity() * sim::ata::kSectorBytes, "disk's last sector") +
          FaultsNote(device);
      break;
    }
    case DeviceKind::Cdrom: {
      std::unique_ptr<sim::BlockStore> image;
      // Three cases: the built-in disc, an image file, or neither, which leaves the pointer null
      // and the tray empty.
      if (device.builtInDisc) {
        image = BuiltInDisc();
      } else if (!device.path.empty()) {
        image = sim::FileStore::open(device.path, true);
        if (!image) {
          a.error = ImageOpenError("CD-ROM", device.path, true, errno);
          return a;
        }
        if (image->size() < sim::AtapiCdrom::kBlockBytes) {
          a.error = ShortDiscImage(device.path);
          return a;
        }
      }
      // Without ATAPI settings in the plan the drive gets the defaults. The device's timing then
      // replaces the one inside these settings.
      sim::AtapiConfig config = device.atapi.value_or(sim::AtapiConfig{});
      config.timing = device.timing;
      sim::AtapiCdrom* cd = bench.attachTo(
          card, position, std::make_unique<sim::AtapiCdrom>(config, std::move(image)));
      ArmFaults(bench, cd, device.faults);
      a.device = cd;
      a.cdrom = cd;
      // An empty tray leaves hasBlocks false, so checkRanges lets block requests to this drive
      // through and the driver's answer to them becomes the result.
      if (cd->image() == nullptr) {
        a.description = "ATAPI CD-ROM, empty tray" + FaultsNote(device);
      } else {
        a.hasBlocks = true;
        a.blocks = cd->blocks();
        a.description =
            "ATAPI CD-ROM with " +
            (device.builtInDisc ? std::string("the built-in data disc") : Quoted(device.path)) +
            ", " + std::to_string(cd->blocks()) +
            (cd->blocks() == 1 ? " block of 2048 bytes" : " blocks of 2048 bytes") +
            TailNote(cd->image()->size(), uint64_t{cd->blocks()} * sim::AtapiCdrom::kBlockBytes,
                     "disc's last block") +
            FaultsNote(device);
      }
      break;
    }
    case DeviceKind::Tape: {
      sim::AtapiTapeConfig config;
      // A tape starts from its own defaults, not from those the CD-ROM case uses. It reports no
      // blocks, so checkRanges does not judge requests to it.
      config.atapi = device.atapi.value_or(sim::AtapiTapeConfig::defaults());
      config.atapi.timing = device.timing;
      sim::AtapiTape* tape =
          bench.attachTo(card, position, std::make_unique<sim::AtapiTape>(config));
      ArmFaults(bench, tape, device.faults);
      a.device = tape;
      a.description = "ATAPI tape drive" + FaultsNote(device);
      break;
    }
  }
  return a;
}

namespace {

// Gives the 32-bit word that four neighbouring bytes share. The cast of index / 4 drops the bits
// from 34 up, so these are mixed in by the last term and blocks beyond 16 GiB do not simply repeat
// the first ones. The result depends on nothing but seed and position, which lets a check make the
// same bytes again.
uint32_t Pattern(uint32_t seed, uint64_t index) {
  // xorshift over the seed and the byte's place: every block of a pattern differs.
  uint32_t x = seed * 2654435761u ^ static_cast<uint32_t>(index / 4) * 40503u ^
               static_cast<uint32_t>(index >> 34);
  // The three shift steps are reversible, so two different inputs stay different. Zero stays zero:
  // seed 0 gives zeros for the first four bytes of the disk.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The pattern's bytes for blocks [lba, lba + blocks), made in `out` (its memory reused).
sim::PageBytes PatternBytes(uint32_t seed, uint32_t lba, uint32_t blocks, uint32_t blockBytes,
                            sim::PageBytes out = {}) {
  // Old contents of a reused buffer do not matter, as the loop below sets every byte.
  out.resize(static_cast<size_t>(blocks) * blockBytes);
  // Positions count from the start of the disk, not of this call. A range therefore gets the same
  // bytes however it is cut into requests.
  uint64_t first = uint64_t{lba} * blockBytes;
  for (size_t i = 0; i < out.size(); ++i) {
    // Takes the bytes of a word from the lowest up: positions 0 to 3 use shifts of 0, 8, 16 and
    // 24.
    out[i] = static_cast<uint8_t>(Pattern(seed, first + i) >> (8 * ((first + i) % 4)));
  }
  return out;
}

// The text of `count` bytes from `from`, cut at the end of the data, so a short reply gives fewer
// characters. Bytes outside printable ASCII become dots.
std::string Printable(std::span<const uint8_t> data, size_t from, size_t count) {
  std::string s;
  for (size_t i = from; i < from + count && i < data.size(); ++i) {
    s += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  }
  return s;
}

// Two digits a byte with a space between them: 0A 1F. A count of zero gives an empty string and
// does not touch `data`. The buffer fits the longest piece, a space, two digits and the closing
// zero.
std::string HexBytes(const uint8_t* data, size_t count) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", data[i]);
    s += b;
  }
  return s;
}

// An address in upper-case hexadecimal digits, without a prefix.
std::string Hex(uint32_t value) {
  char b[12];
  std::snprintf(b, sizeof b, "%X", value);
  return b;
}

// Widening before the shift matters: a first byte of 0x80 or more shifted as an int would reach
// the sign bit. 00 00 07 FF gives 2047.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Names the device type of INQUIRY data. The caller passes the low five bits of byte 0, without
// the peripheral qualifier above them.
const char* PeripheralType(uint8_t type) {
  switch (type) {
    case 0x00:
      return "direct-access";
    case 0x01:
      return "sequential-access";
    case 0x05:
      return "CD-ROM";
    case 0x07:
      return "optical memory";
    default:
      return "other";
  }
}

// "card 1, " before what belongs to the second card of a two-card machine; nothing for card 0.
std::string CardPrefix(size_t card) {
  return card == 0 ? "" : "card " + std::to_string(card) + ", ";
}

// Builds the name under which a step appears in the report and in error messages: the card, the
// request's word, its arguments, then target and LUN. Steps that act on a bus, a card or the
// adapter, and waits and expectations, return early without a target.
std::string RequestTitle(const RequestStep& r) {
  // What goes to an adapter or a card says which card; an expectation or a wait does not.
  const bool ofCard = r.card != 0 && r.kind != RequestKind::Expect && r.kind != RequestKind::Wait;
  std::string title = std::string(ofCard ? "card 1 " : "") + RequestWord(r.kind);
  if (r.kind == RequestKind::ModeSense && r.page != sim::ScsiRequest::kModeSenseAllPages) {
    title += " page " + std::to_string(r.page);
  }
  if (Addressed(r.kind)) {
    title += " " + std::to_string(r.lba) + " " + std::to_string(r.count);
  }
  if (r.kind == RequestKind::Cdb) {
    title += " " + HexBytes(r.cdb.data(), r.cdb.size());
  }
  if (r.kind == RequestKind::ModeSelect) {
    title += " of " + std::to_string(r.data.size()) + " bytes";
  }
  if (r.kind == RequestKind::ResetBus) {
    return title;
  }
  if (r.kind == RequestKind::Wait) {
    return title + " " + std::to_string(r.count) + " us";
  }
  if (r.kind == RequestKind::RemoveCard || r.kind == RequestKind::InsertCard ||
      r.kind == RequestKind::Stop || r.kind == RequestKind::Restart) {
    return title;
  }
  if (r.kind == RequestKind::AdapterState) {
    return title + (r.saveState ? " save" : " restore");
  }
  if (r.kind == RequestKind::InsertDisc) {
    title += " " + Quoted(r.file);
  }
  if (r.kind == RequestKind::Fault) {
    title += " " + std::string(FaultName(r.fault.kind));
  }
  if (r.kind == RequestKind::Expect) {
    title += " " + std::string(ExpectWord(r.expect));
    if (r.expect == ExpectKind::Register) {
      char text[64];
      std::snprintf(text, sizeof text, " %s 0x%X", r.expectWrite ? "written" : "read",
                    static_cast<unsigned>(*r.expected));
      // `text` begins with a space. For an absent access the text from its second character is put
      // after "not-", so " written 0x80" turns into " not-written 0x80".
      title += " " + (r.expectRegister.empty() ? "0x" + Hex(r.expectAddress) : r.expectRegister) +
               (r.expectAbsent ? " not-" + std::string(text + 1) : std::string(text));
      if (r.expectMask != 0xFFFFFFFF) {
        title += " mask 0x" + Hex(r.expectMask);
      }
    } else if (r.expect == ExpectKind::Trace || (r.expect == ExpectKind::Status && !r.expected)) {
      // A status expected without a number was given by name, and that name is shown as it was
      // written.
      title += " " + (r.expect == ExpectKind::Trace ? Quoted(r.expectText) : r.expectText);
    } else if (r.expected) {
      char value[8];
      std::snprintf(value, sizeof value, " 0x%02X", static_cast<unsigned>(*r.expected));
      title += value;
    } else {
      // What is left are expectations given as bytes. The offset is shown for data only, and only
      // when it is not 0.
      if (r.expect == ExpectKind::Data && r.expectOffset != 0) {
        title += " at " + std::to_string(r.expectOffset);
      }
      title += " " + HexBytes(r.expectBytes.data(), r.expectBytes.size());
    }
    return title;
  }
  title += ", target " + std::to_string(r.target);
  return r.lun != 0 ? title + ", lun " + std::to_string(r.lun) : title;
}

// Data bytes as lines of 16: offset, hex, printable text; a run of lines equal to the one before
// shows as one "*" line, as hexdump writes it.
void HexDump(std::FILE* out, const uint8_t* data, size_t count) {
  // Prints offsets relative to `data`. It does not print the total length; callers add a last line
  // with the end offset, which tells how far a folded run reached.
  bool folding = false;
  for (size_t at = 0; at < count; at += 16) {
    size_t n = std::min<size_t>(16, count - at);
    if (at != 0 && n == 16 && std::memcmp(data + at, data + at - 16, 16) == 0) {
      if (!folding) {
        std::fprintf(out, "  *\n");
      }
      folding = true;
      continue;
    }
    folding = false;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      text += data[at + i] >= 0x20 && data[at + i] < 0x7F ? static_cast<char>(data[at + i]) : '.';
    }
    // 47 columns hold 16 bytes of two digits with 15 spaces between them, so the text column stays
    // aligned under a short last line.
    std::fprintf(out, "  %04zX  %-47s  %s\n", at, HexBytes(data + at, n).c_str(), text.c_str());
  }
}

// The progress line of a long transfer: on a terminal only (standard error), once the transfer has
// taken more than a few seconds of host time, redrawn a few times a second; cleared at the end.
class Progress {
 public:
  // Holds a reference to the clock, which must outlive the object. Both start times are taken
  // here, so it should be made right before the first request of the transfer.
  Progress(std::string title, uint64_t total, const sim::Clock& clock)
      : title_(std::move(title)),
        total_(total),
        clock_(clock),
        began_(std::chrono::steady_clock::now()),
        virtualBegan_(clock.now()),
        terminal_(::isatty(STDERR_FILENO) != 0) {}
  ~Progress() {
    // Erases the line only if one was drawn, so a short transfer leaves standard error untouched.
    if (shown_) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
  }
  // A copy would erase the line a second time from its own destructor.
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t done) {
    if (!terminal_) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - began_).count();
    // Two limits: nothing in the first two seconds, then at most one drawing in 250 ms. Past this
    // test `seconds` is at least 2, so the rate below does not divide by zero.
    if (seconds < kAfterSeconds || now - drawn_ < std::chrono::milliseconds(250)) {
      return;
    }
    drawn_ = now;
    shown_ = true;
    constexpr double kMiB = 1024.0 * 1024.0;
    // The rate is measured in host time, while the last figure is virtual time, converted from
    // microseconds to seconds.
    std::fprintf(stderr, "\r\033[K%s: %.1f of %.1f MiB, %.1f MiB/s, %.3f s of virtual time",
                 title_.c_str(), done / kMiB, total_ / kMiB, done / kMiB / seconds,
                 static_cast<double>(clock_.now() - virtualBegan_) / 1e6);
    std::fflush(stderr);
  }

 private:
  static constexpr double kAfterSeconds = 2.0;
  std::string title_;
  uint64_t total_;
  const sim::Clock& clock_;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point drawn_{};
  sim::Micros virtualBegan_;
  bool terminal_;
  bool shown_ = false;
};

// A run in progress: the bench, the requests handed to it, and what the summary counts.
class Runner {
 public:
  Runner(const Plan& plan, std::FILE* out) : plan_(plan), out_(out) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  int run(std::FILE* err);

 private:
  // The request's result, or absent when the run cannot go on. Prints nothing.
  const sim::RequestOutcome* execute(sim::ScsiRequest request);
  // SRB_STATUS removes the flag bits for valid autosense and a frozen queue, so the comparison
  // sees the bare status: 0x84 counts as 0x04.
  bool succeeded(const sim::RequestOutcome& o) const {
    return o.completed && SRB_STATUS(o.srbStatus) == SRB_STATUS_SUCCESS;
  }
  // Prints the failure of one request block of a request; marks the run failed.
  void reportFailure(const std::string& title, const sim::ScsiRequest& request,
                     const sim::RequestOutcome& o);
  void carryOut(const RequestStep& r);
  void simple(const RequestStep& r, const std::string& title);
  void transfer(const RequestStep& r, const std::string& title);
  void check(const RequestStep& r, const std::string& title);
  // cdb, abort, reset-bus: one request block as the step describes it, shown byte for byte.
  void raw(const RequestStep& r, const std::string& title);
  // Machine events and expectations.
  void event(const RequestStep& r, const std::string& title);
  // insert-card: the card put back, and what the system made of it.
  void insertCard(const RequestStep& r, const std::string& title);
  void reportDiscovery(uint8_t card);
  void adapterEntry(const RequestStep& r, const std::string& title);
  void expect(const RequestStep& r, const std::string& title);
  // Whether the trace since `since` holds the register access `r` expects (or, for an absent
  // one, does not); `got` says what was found when it does not hold.
  bool registerFact(const RequestStep& r, sim::Micros since, char* got, size_t gotBytes);
  // A target without a device has no block size of its own, yet requests to it must still be
  // built, so it is treated as having 512-byte blocks.
  uint32_t blockBytes(uint8_t card, uint8_t target) const {
    uint32_t b = plan_.device(card, target).blockBytes();
    return b != 0 ? b : kDefaultBlockBytes;
  }
  uint32_t chunkBlocks(uint8_t card, uint8_t target) const;
  void summary(std::chrono::steady_clock::time_point began, sim::Micros startedAt);
  // A driver entry still running past the longest its waits allow: the step in progress is
  // reported as not completed, the report finished as asked (trace, summary, registry), and
  // the run ends with a failing status. Called inside the entry; does not return.
  [[noreturn]] void stopAtStuckEntry(const char* entry, const std::string& doing);
  void printRegistry();
  // The recorded trace as the plan's filters and folding choose.
  void printTrace();
  // What HwFindAdapter of a 16-bit build claimed, and the socket timing it left.
  void reportPc16Adapter(uint8_t card);
  // --print-config: the PORT_CONFIGURATION_INFORMATION HwFindAdapter left, one field a line.
  void reportConfiguration(size_t adapter);
  // Before the driver starts: the files of the writes, read in; every request's blocks inside
  // its device; the outputs of the reads, none of them an image of the run or another one's
  // file, created beside their files. A problem is bad input: its line goes to `err`.
  bool readInputs(std::FILE* err);
  bool checkRanges(std::FILE* err);
  // The port driver's adapter of the card now (the card's adapter index; 0 when it has none).
  size_t adapterIndex(uint8_t card) const { return bench_->adapterOf(card).value_or(0); }
  bool openDiscs(std::FILE* err);
  bool createOutputs(std::FILE* err);
  std::string inputAt(const std::string& output) const;
  // After the requests: the outputs take their files' places when the run succeeded, and are
  // dropped otherwise.
  void finishOutputs();
  // The waveform's file, created beside its place before the driver starts, and its recorder.
  bool createWaveform(std::FILE* err);
  // Ends the waveform at the time now and puts the file in its place; false when it could not be
  // written whole (the line goes to `report`).
  bool finishWaveform(std::FILE* report);
  // --registry: the file's keys and values added to the build's registry before the driver
  // starts (nothing when the file does not exist); after the run, the registry as the system
  // finds it at its next start, written in the file's place when the run succeeded.
  bool loadRegistry(std::FILE* err);
  void saveRegistry();
  // The build's registry as text; `atNextStart`: restarts the registry first (volatile keys
  // and, under Windows NT, the HARDWARE hive's contents gone) and leaves out what is volatile.
  std::string registryText(bool atNextStart);
  // Tells whether part of the report is lost. Flushing first brings out an error that still waits
  // in the buffer; the first errno is stored for ReportWriteError. The stream's error flag stays
  // set, so later calls give the same answer.
  bool reportLost() {
    if (std::fflush(out_) != 0 && reportErrno == 0) {
      reportErrno = errno;
    }
    return std::ferror(out_) != 0;
  }

  const Plan& plan_;
  std::FILE* out_;
  // The data buffer of the last finished request, for the next one.
  sim::PageBytes spare() { return std::move(spare_); }

  // The request being carried out (the last one handed in). Declared before the bench, which it
  // outlives: one that never completed is still the port driver's. Finished ones are dropped,
  // their data buffer kept in `spare_`.
  std::deque<sim::ScsiRequest> requests_;
  // Filled by execute() from requests that are done and moved out through spare(), so a long
  // transfer reuses one buffer from request to request.
  sim::PageBytes spare_;
  sim::PageBytes pattern_;  // the check's pattern buffer
  // execute() returns a pointer to this, so that pointer shows the newest outcome after a further
  // call. Expectations read it too.
  sim::RequestOutcome last_;
  // Per data path: bytes the requests moved on it, the wire time they took and the virtual time
  // of those requests (each request counted on the path that moved most of its data).
  struct PathUse {
    unsigned requests = 0;  // request blocks whose data moved mostly on this path
    uint64_t bytes = 0;
    uint64_t wireNanos = 0;
    sim::Micros micros = 0;
  };
  PathUse paths_[sim::kDataPaths];
  std::unique_ptr<sim::Bench> bench_;
  // The waveform of the run (with --vcd): its file and the recorder that listens to the bench,
  // dropped before the bench.
  std::unique_ptr<StagedOutput> vcdOutput_;
  // Writes into the file of vcdOutput_. Members are destroyed in reverse order, so the recorder,
  // declared later, goes before its file.
  std::unique_ptr<sim::BusWaveform> waveform_;
  bool failed_ = false;
  bool stuck_ = false;  // a request did not complete: nothing more can be handed in
  // Counted by the full status byte with its flag bits, so 0x04 and 0x84 are separate entries.
  std::map<UCHAR, unsigned> statuses_;
  unsigned unfinished_ = 0;
  // Files of the requests, opened before the driver starts.
  std::map<size_t, std::unique_ptr<StagedOutput>> outputs_;
  // This map and its neighbours use the step's index in the plan as key, the same number that
  // current_ holds while the step runs.
  std::map<size_t, std::vector<uint8_t>> inputs_;
  std::map<size_t, std::unique_ptr<sim::BlockStore>> discs_;  // of insert-disc, opened first
  std::unique_ptr<StagedOutput> registryOutput_;              // --registry
  Attached attached_[sim::kMaxCards][2];
  bool failedBefore_ = false;    // failed_ as it stood before the last request step
  // Set by carryOut and read by expect(), which may then take back the failure that the request's
  // status caused.
  bool lastByStatus_ = false;    // the last request step failed only by its status
  bool requestedSense_ = false;  // the last request step was a REQUEST SENSE
  // A member rather than a loop variable: the methods find a step's files through it, and
  // stopAtStuckEntry, called from inside the driver, names the step by it.
  size_t current_ = 0;           // index of the request being carried out
  std::FILE* err_ = stderr;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  bool started_ = false;       // the adapter is up: the steps are being carried out
  sim::Micros startedAt_ = 0;  // virtual time when the steps began
  bool inRequest_ = false;     // a request is with the bench
};

// How many blocks one request may carry: 64 KiB or the adapter's MaximumTransferLength, whichever
// is less, where 0 means that the adapter set no limit. A limit of 4096 bytes gives two blocks of
// 2048.
uint32_t Runner::chunkBlocks(uint8_t card, uint8_t target) const {
  uint32_t bytes = kChunkBytes;
  ULONG max = bench_->port().configuration(adapterIndex(card)).MaximumTransferLength;
  if (max != 0 && max < bytes) {
    bytes = max;
  }
  // At least one block, even when the limit is smaller than a block. With a step of 0 the loops in
  // transfer and check would not move forward.
  return std::max<uint32_t>(1, bytes / blockBytes(card, target));
}

// Hands one request to the bench, waits for its outcome and books it for the summary. The request
// stays in requests_ until the next call, so callers read its data and sense from requests_.back()
// and must take what they want to keep before calling again. It must not be called once stuck_ is
// set, because it drops the previous request, which the port driver would still hold.
const sim::RequestOutcome* Runner::execute(sim::ScsiRequest request) {
  // Every request handed in before completed (the run stops at one that does not).
  while (!requests_.empty()) {
    sim::PageBytes data = requests_.front().takeData();
    // The larger buffer wins, so a small reply in between does not push out the buffer of a long
    // transfer. A request whose data was already taken offers an empty one.
    if (data.capacity() > spare_.capacity()) {
      spare_ = std::move(data);
    }
    requests_.pop_front();
  }
  requests_.push_back(std::move(request));
  const uint8_t card = current_ < plan_.requests.size() ? plan_.requests[current_].card : 0;
  const sim::AtaChannel& channel = bench_->machine().channel(card);
  // The channel's counters run on from request to request; the difference to this copy is what the
  // new request moved.
  sim::DataPathCount before[sim::kDataPaths];
  for (size_t p = 0; p < sim::kDataPaths; ++p) {
    before[p] = channel.dataCount(static_cast<sim::DataPath>(p));
  }
  inRequest_ = true;
  sim::RequestOutcome o = bench_->execute(requests_.back(), plan_.requestLimit, card);
  inRequest_ = false;
  size_t most = 0;
  uint64_t mostBytes = 0;
  for (size_t p = 0; p < sim::kDataPaths; ++p) {
    const sim::DataPathCount& now = channel.dataCount(static_cast<sim::DataPath>(p));
    paths_[p].bytes += now.bytes - before[p].bytes;
    paths_[p].wireNanos += now.wireNanos - before[p].wireNanos;
    // On a tie the earlier path keeps the request. One that moved no data leaves mostBytes at 0
    // and is counted on no path.
    if (now.bytes - before[p].bytes > mostBytes) {
      mostBytes = now.bytes - before[p].bytes;
      most = p;
    }
  }
  if (mostBytes != 0) {
    // Bytes and wire time are split exactly between the paths, but the request's duration goes to
    // one path as a whole. A request with 60000 bytes on one path and 12 on another adds its time
    // and its count to the first alone.
    paths_[most].micros += o.ended - o.started;
    ++paths_[most].requests;
  }
  bench_->port().forgetFinished();  // the summary needs only the counts
  if (!o.completed) {
    // Ends the loop in run() after this step. The request remains in requests_, since its memory
    // is still in use by the port driver.
    stuck_ = true;
    ++unfinished_;
  } else {
    ++statuses_[o.srbStatus];
  }
  last_ = o;
  return &last_;
}

// Sets failed_ and prints the reason. `request` must still be the one in requests_, because its
// sense buffer is read here.
void Runner::reportFailure(const std::string& title, const sim::ScsiRequest& request,
                           const sim::RequestOutcome& o) {
  failed_ = true;
  if (!o.completed) {
    std::fprintf(out_,
                 "%s: %s got no completion within %llu us of virtual time; the requests after "
                 "it are not carried out\n",
                 title.c_str(), sim::ScsiOpName(request.opcode()).c_str(),
                 static_cast<unsigned long long>(plan_.requestLimit));
    // Without a completion there is no status and no sense data to show.
    return;
  }
  std::fprintf(out_, "%s: %s failed with %s (0x%02X)%s\n", title.c_str(),
               sim::ScsiOpName(request.opcode()).c_str(), sim::SrbStatusName(o.srbStatus).c_str(),
               o.srbStatus,
               o.by == sim::CompletedBy::TimeOut ? ", ended by the port driver's time-out" : "");
  if ((o.srbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0) {
    const std::vector<uint8_t>& sense = request.sense();
    // Fixed-format sense data: the key is the low half of byte 2, the additional code is byte 12
    // and the qualifier byte 13. The flag tested above says that the buffer was filled.
    std::fprintf(out_, "  sense key 0x%X, additional sense code 0x%02X, qualifier 0x%02X\n",
                 sense[2] & 0x0F, sense[12], sense[13]);
  }
}

// Carries out the requests that are a single command with a small reply, and decodes that reply.
// Kinds without a case of their own are sent as TEST UNIT READY.
void Runner::simple(const RequestStep& r, const std::string& title) {
  sim::ScsiRequest request = [&] {
    switch (r.kind) {
      case RequestKind::Inquiry:
        return sim::ScsiRequest::Inquiry(r.target);
      case RequestKind::Capacity:
        return sim::ScsiRequest::ReadCapacity(r.target);
      case RequestKind::ModeSense:
        return sim::ScsiRequest::ModeSense6(r.target, r.page);
      case RequestKind::RequestSense:
        // Byte 4 of the command is the allocation length. It matches the buffer length given
        // beside it, so the device is asked for no more than fits.
        return sim::ScsiRequest(r.target, {kRequestSense, 0, 0, 0, kSenseBytes, 0}, kSenseBytes,
                                SRB_FLAGS_DATA_IN);
      default:
        return sim::ScsiRequest::TestUnitReady(r.target);
    }
  }();
  const sim::RequestOutcome* o = execute(std::move(request));
  const sim::ScsiRequest& done = requests_.back();
  // A reply shorter than its buffer (a drive's MODE SENSE) ends with SRB_STATUS_DATA_OVERRUN and
  // the length that arrived: an underrun, which class drivers take as a reply.
  const bool underrun = o->completed && SRB_STATUS(o->srbStatus) == SRB_STATUS_DATA_OVERRUN &&
                        o->dataTransferLength < done.data().size();
  // An underrun is not a failure: failed_ stays as it is, and the report tells how many bytes
  // arrived.
  if (!succeeded(*o) && !underrun) {
    reportFailure(title, done, *o);
    return;
  }
  const sim::PageBytes& d = done.data();
  std::fprintf(
      out_, "%s: %s%s\n", title.c_str(), sim::SrbStatusName(o->srbStatus).c_str(),
      underrun ? (" (" + std::to_string(o->dataTransferLength) + " bytes arrived)").c_str() : "");
  switch (r.kind) {
    case RequestKind::Inquiry:
      // In INQUIRY data the low five bits of byte 0 are the device type and the top bit of byte 1
      // marks a removable medium. Bytes 8 to 31 are vendor and product, 32 to 35 the revision.
      std::fprintf(out_, "  peripheral type 0x%02X (%s), removable medium: %s\n", d[0] & 0x1F,
                   PeripheralType(d[0] & 0x1F), (d[1] & 0x80) != 0 ? "yes" : "no");
      std::fprintf(out_, "  identification \"%s\", revision \"%s\"\n", Printable(d, 8, 24).c_str(),
                   Printable(d, 32, 4).c_str());
      break;
    case RequestKind::Capacity: {
      // The reply holds the number of the last block, so the count is one more. 64 bits keep
      // 0xFFFFFFFF + 1 from wrapping to 0. A last block of 2047 with 512-byte blocks means 2048
      // blocks and 1048576 bytes.
      uint64_t last = BigEndian32(&d[0]);
      uint32_t length = BigEndian32(&d[4]);
      std::fprintf(out_, "  last block %llu, block length %u: %llu block%s, %llu bytes\n",
                   static_cast<unsigned long long>(last), length,
                   static_cast<unsigned long long>(last + 1), last == 0 ? "" : "s",
                   static_cast<unsigned long long>((last + 1) * length));
      break;
    }
    case RequestKind::RequestSense:
      std::fprintf(out_, "  sense key 0x%X, additional sense code 0x%02X, qualifier 0x%02X\n",
                   d[2] & 0x0F, d[12], d[13]);
      break;
    case RequestKind::ModeSense: {
      // Byte 0 of the reply counts the bytes after itself, hence the 1: a value of 18 means 19
      // bytes. The buffer size, the display limit and the bytes that really arrived cut this
      // further, as the device's own length need not agree with them.
      size_t shown =
          std::min({d.size(), size_t{d[0]} + 1, kModeBytesShown, size_t{o->dataTransferLength}});
      std::fprintf(out_, "  mode data length %u, block descriptor length %u, first %zu bytes:\n",
                   d[0], d[3], shown);
      for (size_t at = 0; at < shown; at += 16) {
        std::fprintf(out_, "  %04zX  %s\n", at,
                     HexBytes(&d[at], std::min<size_t>(16, shown - at)).c_str());
      }
      break;
    }
    default:
      break;
  }
  if (plan_.hex && !d.empty()) {
    // Only the part that arrived is dumped; the rest of the buffer is not from the device.
    size_t returned = std::min<size_t>(o->dataTransferLength, d.size());
    std::fprintf(out_, "  reply, %zu bytes:\n", returned);
    HexDump(out_, d.data(), returned);
    std::fprintf(out_, "  %04zX\n", returned);
  }
}

// Carries out a read, write or verify of any length as a row of requests of at most chunkBlocks
// blocks. It stops at the first request that fails, so a write may be done in part. Data read goes
// to the step's output file as it arrives, or its first bytes are kept for the report.
void Runner::transfer(const RequestStep& r, const std::string& title) {
  const uint32_t block = blockBytes(r.card, r.target);
  const uint32_t step = chunkBlocks(r.card, r.target);
  // Asked with count() first, because operator[] on a missing key would insert an empty pointer,
  // which finishOutputs would later follow.
  std::FILE* file = outputs_.count(current_) ? outputs_[current_]->file() : nullptr;
  const std::vector<uint8_t>* input = inputs_.count(current_) ? &inputs_[current_] : nullptr;
  std::vector<uint8_t> shown;
  uint64_t bytes = 0;
  unsigned blocksSent = 0;
  Progress progress(title, uint64_t{r.count} * block, bench_->machine().clock());
  // 300 blocks with a step of 128 go out as 128, 128 and 44. The counter has 64 bits, so it cannot
  // wrap for a count near the 32-bit limit.
  for (uint64_t done = 0; done < r.count; done += step) {
    uint32_t lba = static_cast<uint32_t>(r.lba + done);
    auto n = static_cast<uint16_t>(std::min<uint64_t>(step, r.count - done));
    sim::ScsiRequest request = [&] {
      switch (r.kind) {
        case RequestKind::Read:
          return sim::ScsiRequest::Read10(r.target, lba, n, block, spare());
        case RequestKind::Write: {
          sim::PageBytes data = spare();
          if (input != nullptr) {
            // Filling with zeros first pads a file that is shorter than its blocks: 700 bytes
            // written to two 512-byte blocks are followed by 324 zeros. A request that begins past
            // the end of the file is all zeros.
            data.assign(size_t{n} * block, 0);
            size_t from = static_cast<size_t>(done * block);
            if (from < input->size()) {
              size_t take = std::min(data.size(), input->size() - from);
              std::memcpy(data.data(), input->data() + from, take);
            }
          } else {
            // The block address goes in, so each request continues the pattern where the one
            // before it stopped.
            data = PatternBytes(r.seed, lba, n, block, std::move(data));
          }
          return sim::ScsiRequest::Write10(r.target, lba, n, std::move(data));
        }
        default:
          return sim::ScsiRequest::Verify10(r.target, lba, n);
      }
    }();
    const sim::RequestOutcome* o = execute(std::move(request));
    // Counts request blocks, not disk blocks; the report prints it as the number of requests.
    ++blocksSent;
    const sim::ScsiRequest& sent = requests_.back();
    if (!succeeded(*o)) {
      reportFailure(title + " (at block " + std::to_string(lba) + ")", sent, *o);
      return;
    }
    bytes += size_t{n} * block;
    progress.update(bytes);
    if (r.kind == RequestKind::Read) {
      if (file != nullptr) {
        // Flushed at once, so that a full disk shows at this request, not after "saved to".
        if (std::fwrite(sent.data().data(), 1, sent.data().size(), file) != sent.data().size() ||
            std::fflush(file) != 0) {
          std::fprintf(out_, "%s: writing %s failed: %s\n", title.c_str(), Quoted(r.file).c_str(),
                       std::strerror(errno));
          failed_ = true;
          return;
        }
      } else if (shown.empty()) {
        // Runs for the first request only, since `shown` is no longer empty afterwards.
        shown.assign(sent.data().begin(),
                     sent.data().begin() + std::min(kShownBytes, sent.data().size()));
      }
    }
  }
  if (r.kind == RequestKind::Verify) {
    std::fprintf(out_, "%s: SRB_STATUS_SUCCESS, %u blocks verified in %u request%s\n",
                 title.c_str(), r.count, blocksSent, blocksSent == 1 ? "" : "s");
  } else {
    std::fprintf(out_, "%s: SRB_STATUS_SUCCESS, %llu bytes in %u request%s\n", title.c_str(),
                 static_cast<unsigned long long>(bytes), blocksSent, blocksSent == 1 ? "" : "s");
  }
  if (r.kind == RequestKind::Read) {
    if (file != nullptr) {
      std::fprintf(out_, "  saved to %s\n", Quoted(r.file).c_str());
    } else {
      std::fprintf(out_, "  first bytes %s\n", HexBytes(shown.data(), shown.size()).c_str());
    }
  } else if (r.kind == RequestKind::Write) {
    if (input != nullptr) {
      std::fprintf(out_, "  from %s\n", Quoted(r.file).c_str());
    } else {
      std::fprintf(out_, "  pattern %u\n", r.seed);
    }
  }
}

// Tests the blocks without losing what they hold. Each portion is read, overwritten with the
// pattern, read back, compared and restored before the next one is touched, so a failure concerns
// the old data of one portion at most. That data lives in memory only between the first read and
// the last write of its round.
void Runner::check(const RequestStep& r, const std::string& title) {
  const uint32_t block = blockBytes(r.card, r.target);
  const uint32_t step = chunkBlocks(r.card, r.target);
  unsigned sent = 0;
  Progress progress(title, uint64_t{r.count} * block, bench_->machine().clock());
  // Once the pattern write has begun, the blocks may hold the pattern: a check that fails after
  // it writes the old data back before it ends, and says whether that worked.
  auto putBack = [&](const std::string& at, uint32_t lba, uint16_t n, sim::PageBytes old) {
    const std::string blocks =
        "blocks " + std::to_string(lba) + " to " + std::to_string(lba + n - 1);
    // Another call to execute() would drop the request that the port driver still holds, so the
    // old data cannot be written in this state.
    if (stuck_) {
      std::fprintf(out_, "  the old data of %s is not put back: the driver still holds a request\n",
                   blocks.c_str());
      return;
    }
    const sim::RequestOutcome* o =
        execute(sim::ScsiRequest::Write10(r.target, lba, n, std::move(old)));
    ++sent;
    if (succeeded(*o)) {
      std::fprintf(out_, "  the old data of %s put back\n", blocks.c_str());
    } else {
      reportFailure(at + " putting the old data back", requests_.back(), *o);
    }
  };
  for (uint64_t done = 0; done < r.count; done += step) {
    uint32_t lba = static_cast<uint32_t>(r.lba + done);
    auto n = static_cast<uint16_t>(std::min<uint64_t>(step, r.count - done));
    progress.update(done * block);
    std::string at = title + " (at block " + std::to_string(lba) + ")";
    // What the blocks hold now, to put back afterwards.
    const sim::RequestOutcome* o =
        execute(sim::ScsiRequest::Read10(r.target, lba, n, block, spare()));
    ++sent;
    // Nothing has been written to this portion yet, so there is nothing to put back.
    if (!succeeded(*o)) {
      return reportFailure(at, requests_.back(), *o);
    }
    // The data has to be taken out now: the next execute() would otherwise move this buffer into
    // spare_ and let the following read overwrite it.
    sim::PageBytes old = requests_.back().takeData();
    sim::PageBytes pattern = PatternBytes(r.seed, lba, n, block, std::move(pattern_));
    // A copy is sent, because the original is compared with what comes back.
    o = execute(sim::ScsiRequest::Write10(r.target, lba, n, sim::PageBytes(pattern)));
    ++sent;
    if (!succeeded(*o)) {
      reportFailure(at, requests_.back(), *o);
      return putBack(at, lba, n, std::move(old));
    }
    o = execute(sim::ScsiRequest::Read10(r.target, lba, n, block, spare()));
    ++sent;
    if (!succeeded(*o)) {
      reportFailure(at, requests_.back(), *o);
      return putBack(at, lba, n, std::move(old));
    }
    const sim::PageBytes& back = requests_.back().data();
    auto mismatch = std::mismatch(pattern.begin(), pattern.end(), back.begin());
    if (mismatch.first != pattern.end()) {
      // The offset counts from the start of the portion. With 512-byte blocks, offset 1030 is byte
      // 6 of the block at lba + 2.
      size_t offset = static_cast<size_t>(mismatch.first - pattern.begin());
      std::fprintf(out_, "%s: FAILED: byte %zu of block %llu reads 0x%02X, 0x%02X was written\n",
                   title.c_str(), offset % block,
                   static_cast<unsigned long long>(lba + offset / block), *mismatch.second,
                   *mismatch.first);
      failed_ = true;
      return putBack(at, lba, n, std::move(old));
    }
    // Hands the buffer back for the next portion.
    pattern_ = std::move(pattern);
    o = execute(sim::ScsiRequest::Write10(r.target, lba, n, std::move(old)));
    ++sent;
    if (!succeeded(*o)) {
      return reportFailure(at + " putting the old data back", requests_.back(), *o);
    }
  }
  std::fprintf(out_, "%s: passed\n", title.c_str());
  std::fprintf(out_,
               "  %llu bytes of pattern %u written, read back identical, old data put back (%u "
               "requests)\n",
               static_cast<unsigned long long>(uint64_t{r.count} * block), r.seed, sent);
}

// Sends one request block just as the step describes it, for commands the program does not
// interpret. Unlike simple(), it prints the status, SCSI status, length and sense even when the
// request failed, because that answer is what the step asks for.
void Runner::raw(const RequestStep& r, const std::string& title) {
  ULONG direction = r.phase == DataPhase::In    ? SRB_FLAGS_DATA_IN
                    : r.phase == DataPhase::Out ? SRB_FLAGS_DATA_OUT
                                                : SRB_FLAGS_NO_DATA_TRANSFER;
  // Data from a file read in by readInputs comes first, then bytes given in the step itself. With
  // neither, the length given in the step sizes the buffer.
  const std::vector<uint8_t>* input = inputs_.count(current_) ? &inputs_[current_]
                                      : r.data.empty()        ? nullptr
                                                              : &r.data;
  ULONG length = input != nullptr ? static_cast<ULONG>(input->size()) : r.length;
  // A command without a data phase gets no buffer, whatever length or data came with it.
  if (r.phase == DataPhase::None) {
    length = 0;
  }
  sim::ScsiRequest request(r.target, r.cdb, length, direction);
  PSCSI_REQUEST_BLOCK srb = request.srb();
  srb->Lun = r.lun;
  if (r.kind == RequestKind::Abort) {
    srb->Function = SRB_FUNCTION_ABORT_COMMAND;
  } else if (r.kind == RequestKind::ResetBus) {
    srb->Function = SRB_FUNCTION_RESET_BUS;
  }
  // Flags given in the step replace the whole field, including the direction flag that the
  // constructor was given.
  if (r.flags) {
    srb->SrbFlags = *r.flags;
  }
  if (r.timeOut) {
    srb->TimeOutValue = *r.timeOut;
  }
  if (input != nullptr && length != 0) {
    std::memcpy(request.data().data(), input->data(), length);
  }
  const sim::RequestOutcome* o = execute(std::move(request));
  const sim::ScsiRequest& done = requests_.back();
  if (!o->completed) {
    reportFailure(title, done, *o);
    return;
  }
  // The run is marked as failed, but the method goes on to print the details. An expectation after
  // this step can take the mark back.
  if (!succeeded(*o)) {
    failed_ = true;
  }
  std::fprintf(out_, "%s: %s (0x%02X)%s\n", title.c_str(), sim::SrbStatusName(o->srbStatus).c_str(),
               o->srbStatus,
               o->by == sim::CompletedBy::TimeOut ? ", ended by the port driver's time-out" : "");
  if (r.kind != RequestKind::Cdb && r.kind != RequestKind::ModeSelect) {
    return;
  }
  // What the driver left in the request block: the bytes it moved and the SCSI status.
  size_t returned = std::min<size_t>(o->dataTransferLength, length);
  std::fprintf(out_, "  SCSI status 0x%02X, data length %lu of %lu bytes\n", o->scsiStatus,
               static_cast<unsigned long>(o->dataTransferLength),
               static_cast<unsigned long>(length));
  if ((o->srbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0) {
    const std::vector<uint8_t>& sense = done.sense();
    std::fprintf(out_, "  sense %s (key 0x%X, additional sense code 0x%02X, qualifier 0x%02X)\n",
                 HexBytes(sense.data(), sense.size()).c_str(), sense[2] & 0x0F, sense[12],
                 sense[13]);
  }
  UCHAR status = SRB_STATUS(o->srbStatus);
  // Data is shown for a device-to-host command that succeeded or ended with a length other than
  // the one asked for, as short replies do. After other statuses the buffer is not taken as a
  // reply.
  if (r.phase != DataPhase::In ||
      (status != SRB_STATUS_SUCCESS && status != SRB_STATUS_DATA_OVERRUN)) {
    return;
  }
  if (outputs_.count(current_) != 0) {
    StagedOutput& output = *outputs_[current_];
    if (std::fwrite(done.data().data(), 1, returned, output.file()) != returned ||
        std::fflush(output.file()) != 0) {
      std::fprintf(out_, "%s: writing %s failed: %s\n", title.c_str(), Quoted(r.file).c_str(),
                   std::strerror(errno));
      failed_ = true;
      return;
    }
    std::fprintf(out_, "  %zu bytes saved to %s\n", returned, Quoted(r.file).c_str());
    return;
  }
  // At most 4096 bytes, 256 lines before folding, go into the report.
  size_t shown = std::min(returned, kHexShownBytes);
  HexDump(out_, done.data().data(), shown);
  if (shown != 0) {
    std::fprintf(out_, "  %04zX\n", shown);
  }
  if (shown < returned) {
    std::fprintf(out_, "  ... %zu bytes more (\"to FILE\" keeps them all)\n", returned - shown);
  }
}

// Calls the driver's entries for stopping, restarting and saving or restoring state. The state
// entry works without adapter control; stop and restart need a build that registered it.
void Runner::adapterEntry(const RequestStep& r, const std::string& title) {
  sim::PortDriver& port = bench_->port();
  const sim::Micros before = bench_->machine().clock().now();
  const char* outcome = "done";
  if (r.kind == RequestKind::AdapterState) {
    port.adapterState(adapterIndex(r.card), r.saveState ? TRUE : FALSE);
  } else if (!port.registrations().empty() && !port.registrations()[0].hasAdapterControl()) {
    outcome = "FAILED, this build registered no adapter control";
  } else {
    const SCSI_ADAPTER_CONTROL_STATUS status = r.kind == RequestKind::Stop
                                                   ? port.stopAdapter(adapterIndex(r.card))
                                                   : port.restartAdapter(adapterIndex(r.card));
    if (status != ScsiAdapterControlSuccess) {
      outcome = r.kind == RequestKind::Stop ? "FAILED, the adapter is stopped already or refused"
                                            : "FAILED, the adapter is not stopped or refused";
    }
  }
  // The outcome text also serves as the flag, so the text of a failure has to begin with FAILED.
  if (std::strncmp(outcome, "FAILED", 6) == 0) {
    std::fprintf(out_, "%s: %s\n", title.c_str(), outcome);
    failed_ = true;
    return;
  }
  std::fprintf(out_, "%s: %s in %llu us\n", title.c_str(), outcome,
               static_cast<unsigned long long>(bench_->machine().clock().now() - before));
}

// Puts a card back and reports what the system did with it. Under a system without hot plug the
// card staying unconfigured is the expected result and not a failure. Otherwise the step succeeds
// only if a new adapter was started and its HwInitialize returned TRUE.
void Runner::insertCard(const RequestStep& r, const std::string& title) {
  const sim::Micros at = bench_->machine().clock().now();
  // Asked before the card goes in, because Plug and Play gives the card another adapter during
  // insertCard.
  const std::optional<size_t> before = bench_->adapterOf(r.card);
  if (!bench_->insertCard(r.card)) {
    std::fprintf(out_, "%s: FAILED, the card is in its socket\n", title.c_str());
    failed_ = true;
    return;
  }
  if (!bench_->systemHotPlug()) {
    std::fprintf(out_,
                 "%s: the card is back at %llu us and stays unconfigured (Windows NT 4.0 sets up "
                 "PC Cards only at start-up)\n",
                 title.c_str(), static_cast<unsigned long long>(at));
    return;
  }
  const std::optional<size_t> now = bench_->adapterOf(r.card);
  std::fprintf(out_, "%s: the card is back at %llu us; Plug and Play removed adapter %s",
               title.c_str(), static_cast<unsigned long long>(at),
               before ? std::to_string(*before).c_str() : "none");
  if (!now) {
    std::fprintf(out_, " and started none\n");
    failed_ = true;
    return;
  }
  // The time covers everything the insertion set off in the bench, measured on the virtual clock
  // from the moment before it.
  std::fprintf(out_, " and started adapter %zu in %llu us: %s\n", *now,
               static_cast<unsigned long long>(bench_->machine().clock().now() - at),
               bench_->ready(r.card)   ? "HwFindAdapter found it, HwInitialize TRUE"
               : bench_->found(r.card) ? "HwFindAdapter found it, HwInitialize FALSE"
                                       : "HwFindAdapter found nothing");
  if (!bench_->ready(r.card)) {
    failed_ = true;
    return;
  }
  reportDiscovery(r.card);
}

// Carries out changes to the machine between requests: cards, discs and faults. Each is checked
// first, and one that cannot be done is reported and fails the run without ending it.
void Runner::event(const RequestStep& r, const std::string& title) {
  // Targets from 2 up have no slot in the table. Slot 0 stands in to keep the index in range, and
  // the tests on r.target below refuse such a step before the slot is used.
  const Attached& device = attached_[r.card][r.target < 2 ? r.target : 0];
  switch (r.kind) {
    case RequestKind::RemoveCard:
      if (!bench_->removeCard(r.card)) {
        std::fprintf(out_, "%s: FAILED, the card is out already\n", title.c_str());
        failed_ = true;
        return;
      }
      std::fprintf(out_, "%s: the card is out at %llu us\n", title.c_str(),
                   static_cast<unsigned long long>(bench_->machine().clock().now()));
      return;
    case RequestKind::InsertCard:
      insertCard(r, title);
      return;
    case RequestKind::RemoveDisc:
    case RequestKind::InsertDisc:
      if (r.target >= 2 || device.cdrom == nullptr) {
        std::fprintf(out_, "%s: FAILED, the target has no CD-ROM\n", title.c_str());
        failed_ = true;
        return;
      }
      if (r.kind == RequestKind::RemoveDisc) {
        device.cdrom->removeDisc();
        std::fprintf(out_, "%s: the tray is empty\n", title.c_str());
      } else {
        // The disc was opened and checked before the driver started. It moves into the drive here,
        // which leaves the entry empty; every insert step has an entry of its own.
        device.cdrom->insertDisc(std::move(discs_[current_]));
        std::fprintf(out_, "%s: %u blocks of 2048 bytes\n", title.c_str(), device.cdrom->blocks());
      }
      return;
    default:
      break;
  }
  if (r.target >= 2 || device.device == nullptr) {
    std::fprintf(out_, "%s: FAILED, the target has no device\n", title.c_str());
    failed_ = true;
    return;
  }
  // Takes effect at this step; a trigger in the fault is not looked at.
  ApplyFault(device.device->faults(), r.fault);
  std::fprintf(out_, "%s: in effect from %llu us\n", title.c_str(),
               static_cast<unsigned long long>(bench_->machine().clock().now()));
}

// Compares one fact with the last request handed in, which need not belong to the step just
// before. `held` is the verdict and `got` the words for what was found instead, cut to its buffer
// when a list of bytes is long.
void Runner::expect(const RequestStep& r, const std::string& title) {
  std::string where = r.source.empty() ? title : r.source + ": " + title;
  if (requests_.empty()) {
    std::fprintf(out_, "%s: FAILED, no request before it\n", where.c_str());
    failed_ = true;
    return;
  }
  const sim::RequestOutcome& o = last_;
  const sim::ScsiRequest& request = requests_.back();
  const std::vector<uint8_t>& sense = request.sense();
  bool autosense = (o.srbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0;
  char got[160] = "";
  bool held = false;
  switch (r.expect) {
    case ExpectKind::Status:
      // A number is compared with the whole status byte, a name with the status without its flag
      // bits. For 0x84 the number 0x04 does not hold, but the name of status 0x04 does.
      held = r.expected ? o.srbStatus == *r.expected
                        : sim::SrbStatusName(SRB_STATUS(o.srbStatus)) == r.expectText;
      std::snprintf(got, sizeof got, "the SRB status is %s (0x%02X)",
                    sim::SrbStatusName(o.srbStatus).c_str(), o.srbStatus);
      break;
    case ExpectKind::ScsiStatus:
      held = o.scsiStatus == r.expected;
      std::snprintf(got, sizeof got, "the SCSI status is 0x%02X", o.scsiStatus);
      break;
    case ExpectKind::Sense: {
      // Valid autosense data, or the reply of a REQUEST SENSE that succeeded.
      std::span<const uint8_t> reply = request.data();
      // Byte 13 is the last one needed, so a reply of fewer than 14 bytes does not count as sense
      // data. Autosense data wins where both exist.
      const bool requested = !autosense && requestedSense_ && succeeded(o) &&
                             o.dataTransferLength >= 14 && reply.size() >= 14;
      std::span<const uint8_t> from = requested ? reply : sense;
      const uint8_t fields[3] = {static_cast<uint8_t>(from[2] & 0x0F), from[12], from[13]};
      // Compares as many fields as the expectation names: the key alone, key and code, or all
      // three. There must be no more than three, the size of `fields`.
      held = (autosense || requested) &&
             std::equal(r.expectBytes.begin(), r.expectBytes.end(), fields);
      if (autosense || requested) {
        std::snprintf(got, sizeof got, "the sense is key 0x%X, ASC 0x%02X, ASCQ 0x%02X", fields[0],
                      fields[1], fields[2]);
      } else {
        std::snprintf(got, sizeof got, "no sense data (%s)",
                      sim::SrbStatusName(o.srbStatus).c_str());
      }
      break;
    }
    case ExpectKind::Data: {
      const sim::PageBytes& d = request.data();
      size_t returned = std::min<size_t>(o.dataTransferLength, d.size());
      size_t end = r.expectOffset + r.expectBytes.size();
      // The length test comes first and guards the comparison. Four bytes expected at offset 8 end
      // at 12, so a reply of 10 bytes fails without being read past its end.
      held = end <= returned &&
             std::equal(r.expectBytes.begin(), r.expectBytes.end(), d.begin() + r.expectOffset);
      if (end > returned) {
        std::snprintf(got, sizeof got, "the reply holds %zu bytes", returned);
      } else {
        std::snprintf(got, sizeof got, "the bytes are %s",
                      HexBytes(d.data() + r.expectOffset, r.expectBytes.size()).c_str());
      }
      break;
    }
    case ExpectKind::Register:
      held = registerFact(r, o.started, got, sizeof got);
      break;
    case ExpectKind::Trace:
      // Looks from the start of the last request up to now, so lines added by steps after it, such
      // as a wait, count too.
      for (const sim::TraceEntry& e : bench_->machine().trace().entries()) {
        if (e.time >= o.started && sim::Trace::format(e).find(r.expectText) != std::string::npos) {
          held = true;
          break;
        }
      }
      std::snprintf(got, sizeof got, "no trace line since the request holds it");
      break;
  }
  if (!o.completed && r.expect != ExpectKind::Trace && r.expect != ExpectKind::Register) {
    held = false;
    std::snprintf(got, sizeof got, "the request did not complete");
  }
  if (held) {
    std::fprintf(out_, "%s: holds\n", where.c_str());
    // The expectation judges the request's status: a failure it foresaw is no failure of the run.
    if (lastByStatus_ && (r.expect == ExpectKind::Status || r.expect == ExpectKind::ScsiStatus ||
                          r.expect == ExpectKind::Sense)) {
      // Goes back to the verdict from before the last step that was not an expectation.
      // Expectations about data, registers or the trace do not do this, as they say nothing about
      // the status.
      failed_ = failedBefore_;
    }
    return;
  }
  std::fprintf(out_, "%s: FAILED, %s\n", where.c_str(), got);
  failed_ = true;
}

// Searches the trace for one register access. The register is given by name or by address, and the
// value is compared under the mask.
bool Runner::registerFact(const RequestStep& r, sim::Micros since, char* got, size_t gotBytes) {
  uint32_t address = r.expectAddress;
  if (!r.expectRegister.empty()) {
    const bool cardBus = plan_.build->cardBus;
    std::optional<uint32_t> at = RegisterAddress(r.expectRegister, cardBus, bench_->registerBase(),
                                                 plan_.machine.pc16.controlBase);
    // An unknown name fails the expectation in either form: a register the card does not have is
    // not taken as proof that an access is absent.
    if (!at) {
      std::snprintf(got, gotBytes, "the %s card has no register %s", cardBus ? "CardBus" : "16-bit",
                    r.expectRegister.c_str());
      return false;
    }
    address = *at;
  }
  // The expected value is masked too, otherwise bits outside the mask could prevent a match. With
  // mask 0x0F an expected 0x58 becomes 0x08, and a traced 0x38 matches it.
  const uint32_t want = static_cast<uint32_t>(*r.expected) & r.expectMask;
  const sim::TraceEntry* found = nullptr;
  for (const sim::TraceEntry& e : bench_->machine().trace().entries()) {
    bool write = e.kind == sim::TraceKind::IoWrite || e.kind == sim::TraceKind::MemWrite;
    bool read = e.kind == sim::TraceKind::IoRead || e.kind == sim::TraceKind::MemRead;
    // Block transfers are passed over, so only single accesses match. I/O and memory accesses are
    // treated alike: the address decides.
    if (e.time >= since && !e.block && e.address == address && (r.expectWrite ? write : read) &&
        (e.value & r.expectMask) == want) {
      found = &e;
      break;
    }
  }
  const char* access = r.expectWrite ? "write" : "read";
  // For an absent access a match is the failure, and the message names the first one found.
  if (r.expectAbsent) {
    if (found != nullptr) {
      std::snprintf(got, gotBytes, "a %s of 0x%X at 0x%X at %llu us", access, found->value, address,
                    static_cast<unsigned long long>(found->time));
    }
    return found == nullptr;
  }
  if (found == nullptr) {
    std::snprintf(got, gotBytes, "no %s of 0x%X at 0x%X since the request began", access, want,
                  address);
  }
  return found != nullptr;
}

// Sends one step to the method for its kind, and keeps the notes by which a following expectation
// can judge it.
void Runner::carryOut(const RequestStep& r) {
  std::string title = RequestTitle(r);
  // Expectations leave these notes alone, so several of them in a row refer to the same request
  // step.
  if (r.kind != RequestKind::Expect) {
    failedBefore_ = failed_;
    requestedSense_ = r.kind == RequestKind::RequestSense;
  }
  switch (r.kind) {
    case RequestKind::Inquiry:
    case RequestKind::Capacity:
    case RequestKind::ModeSense:
    case RequestKind::TestUnitReady:
    case RequestKind::RequestSense:
      simple(r, title);
      break;
    case RequestKind::Read:
    case RequestKind::Write:
    case RequestKind::Verify:
      transfer(r, title);
      break;
    case RequestKind::Check:
      check(r, title);
      break;
    case RequestKind::Cdb:
    case RequestKind::ModeSelect:
    case RequestKind::Abort:
    case RequestKind::ResetBus:
      raw(r, title);
      break;
    case RequestKind::RemoveCard:
    case RequestKind::InsertCard:
    case RequestKind::RemoveDisc:
    case RequestKind::InsertDisc:
    case RequestKind::Fault:
      event(r, title);
      break;
    case RequestKind::Stop:
    case RequestKind::Restart:
    case RequestKind::AdapterState:
      adapterEntry(r, title);
      break;
    case RequestKind::Expect:
      expect(r, title);
      break;
    case RequestKind::Wait:
      bench_->port().runFor(r.count);
      std::fprintf(out_, "%s: virtual time now %llu us\n", title.c_str(),
                   static_cast<unsigned long long>(bench_->machine().clock().now()));
      break;
  }
  if (r.kind != RequestKind::Expect) {
    // True if this step turned the run to failed and its last request ended with a bad status. A
    // check that found wrong bytes but restored the old data ends with a good status, so an
    // expectation cannot excuse it. Another step in between, even a wait, clears the mark, so the
    // expectation has to follow its request directly.
    lastByStatus_ = failed_ && !failedBefore_ && !stuck_ && !requests_.empty() && !succeeded(last_);
  }
}

void Runner::reportDiscovery(uint8_t card) {
  // Read from the driver's own device extension: this is what the driver believes it found, which
  // may differ from what was attached.
  sim::FoundDevices found = plan_.build->devicesFound(bench_->extension(card));
  for (int position = 0; position < 2; ++position) {
    std::fprintf(out_, "  %sdiscovery: device %d %s\n", CardPrefix(card).c_str(), position,
                 !found.present[position] ? "not found"
                 : found.atapi[position]  ? "found, ATAPI"
                                          : "found, ATA");
  }
}

// Prints the structure as it stands after HwFindAdapter. Sizes, masks and the slot are in
// hexadecimal and counts in decimal, chosen by the last argument of `number`.
void Runner::reportConfiguration(size_t adapter) {
  const PORT_CONFIGURATION_INFORMATION& c = bench_->port().configuration(adapter);
  auto interfaceName = [](INTERFACE_TYPE type) {
    switch (type) {
      case Internal:
        return " (Internal)";
      case Isa:
        return " (Isa)";
      case PCIBus:
        return " (PCIBus)";
      case PCMCIABus:
        return " (PCMCIABus)";
      default:
        return "";
    }
  };
  auto number = [this](const char* name, unsigned long long value, bool hex = false) {
    std::fprintf(out_, hex ? "    %s 0x%llX\n" : "    %s %llu\n", name, value);
  };
  auto flag = [this](const char* name, BOOLEAN value) {
    std::fprintf(out_, "    %s %s\n", name, value ? "TRUE" : "FALSE");
  };
  std::fprintf(out_, "  configuration HwFindAdapter returned\n");
  std::fprintf(out_, "    AdapterInterfaceType %d%s\n", static_cast<int>(c.AdapterInterfaceType),
               interfaceName(c.AdapterInterfaceType));
  number("SystemIoBusNumber", c.SystemIoBusNumber);
  number("SlotNumber", c.SlotNumber, true);
  number("BusInterruptLevel", c.BusInterruptLevel);
  number("BusInterruptVector", c.BusInterruptVector);
  std::fprintf(out_, "    InterruptMode %s\n",
               c.InterruptMode == LevelSensitive ? "LevelSensitive" : "Latched");
  number("MaximumTransferLength", c.MaximumTransferLength, true);
  number("NumberOfPhysicalBreaks", c.NumberOfPhysicalBreaks);
  number("AlignmentMask", c.AlignmentMask, true);
  number("DmaChannel", c.DmaChannel, true);
  number("NumberOfBuses", c.NumberOfBuses);
  number("InitiatorBusId", c.InitiatorBusId[0]);
  number("MaximumNumberOfTargets", c.MaximumNumberOfTargets);
  flag("ScatterGather", c.ScatterGather);
  flag("Master", c.Master);
  flag("CachesData", c.CachesData);
  flag("AdapterScansDown", c.AdapterScansDown);
  flag("AtdiskPrimaryClaimed", c.AtdiskPrimaryClaimed);
  flag("AtdiskSecondaryClaimed", c.AtdiskSecondaryClaimed);
  flag("Dma32BitAddresses", c.Dma32BitAddresses);
  flag("DemandMode", c.DemandMode);
  flag("MapBuffers", c.MapBuffers);
  flag("NeedPhysicalAddresses", c.NeedPhysicalAddresses);
  flag("TaggedQueuing", c.TaggedQueuing);
  flag("AutoRequestSense", c.AutoRequestSense);
  flag("MultipleRequestPerLu", c.MultipleRequestPerLu);
  flag("ReceiveEvent", c.ReceiveEvent);
  flag("BufferAccessScsiPortControlled", c.BufferAccessScsiPortControlled);
  number("SrbExtensionSize", c.SrbExtensionSize);
  for (const ACCESS_RANGE& r : bench_->port().accessRanges(adapter)) {
    // A length of 0 marks an access range that is not in use.
    if (r.RangeLength == 0) {
      continue;
    }
    std::fprintf(out_, "    AccessRange %s 0x%X, %lu bytes\n", r.RangeInMemory ? "memory" : "I/O",
                 static_cast<unsigned>(r.RangeStart.u.LowPart),
                 static_cast<unsigned long>(r.RangeLength));
  }
}

// Shows the resources the driver claimed for a 16-bit card, then whether it changed the timing of
// the card's socket. The timing line appears only if there was a change, and a machine without a
// socket controller ends the report before it.
void Runner::reportPc16Adapter(uint8_t card) {
  const std::string prefix = CardPrefix(card);
  std::string ranges;
  for (const ACCESS_RANGE& r : bench_->port().accessRanges(adapterIndex(card))) {
    if (r.RangeLength == 0) {
      continue;
    }
    ranges += (ranges.empty() ? "" : ", ") + std::string(r.RangeInMemory ? "memory" : "I/O") +
              " 0x" + Hex(r.RangeStart.u.LowPart) + " (" + std::to_string(r.RangeLength) +
              " bytes)";
  }
  std::fprintf(out_, "  %sclaimed: %s\n", prefix.c_str(), ranges.c_str());
  // The Socket Services calls of every adapter's start-up, shown once.
  for (const sim::w9x::SetWindowCall& set : bench_->win9x().setWindowCalls()) {
    if (card != 0) {
      break;
    }
    std::fprintf(out_, "  Socket Services window %u of adapter %u: speed 0x%02X (was 0x%02X)\n",
                 set.window, set.adapter, set.after.speed, set.before.speed);
  }
  sim::SocketController* socket = bench_->machine().socketController();
  if (socket == nullptr) {
    return;
  }
  const int at = bench_->machine().socketOf(card);
  // The low bit of the socket number picks the configured timing, the value before the driver ran,
  // to compare with what the controller holds now.
  const auto before = bench_->machine().config().socket.sockets[at & 1].timing;
  const auto now = socket->timing(at);
  if (now != before) {
    std::fprintf(out_, "  %ssocket %d timing: %s (was %s)\n", prefix.c_str(), at,
                 HexBytes(now.data(), now.size()).c_str(),
                 HexBytes(before.data(), before.size()).c_str());
  }
}

// Prints the totals of the run. It is also called from stopAtStuckEntry in the middle of a step,
// so it relies on the counts alone and not on a finished request.
void Runner::summary(std::chrono::steady_clock::time_point began, sim::Micros startedAt) {
  sim::PortDriver& port = bench_->port();
  sim::Machine& machine = bench_->machine();
  std::fprintf(out_, "summary\n");
  // Requests without a completion have no status and are in no entry of statuses_, so they are
  // added here.
  unsigned total = unfinished_;
  for (const auto& [status, count] : statuses_) {
    total += count;
  }
  std::string statuses;
  for (const auto& [status, count] : statuses_) {
    statuses +=
        (statuses.empty() ? "" : ", ") + std::to_string(count) + " " + sim::SrbStatusName(status);
  }
  if (unfinished_ != 0) {
    statuses += (statuses.empty() ? "" : ", ") + std::to_string(unfinished_) + " not completed";
  }
  std::fprintf(out_, "  requests         %u%s%s%s\n", total, statuses.empty() ? "" : " (",
               statuses.c_str(), statuses.empty() ? "" : ")");
  std::fprintf(out_, "  interrupts       %llu delivered, %llu claimed, %llu storms\n",
               static_cast<unsigned long long>(port.interruptsDelivered()),
               static_cast<unsigned long long>(port.interruptsClaimed()),
               static_cast<unsigned long long>(port.stormCount()));
  std::fprintf(out_, "  timers           %llu armed, %llu fired\n",
               static_cast<unsigned long long>(port.timersArmed()),
               static_cast<unsigned long long>(port.timersFired()));
  std::fprintf(out_, "  port time-outs   %llu\n",
               static_cast<unsigned long long>(port.timeOutCount()));
  const sim::TraceCounts& counts = machine.trace().counts();
  uint64_t io = counts.of(sim::TraceKind::IoRead) + counts.of(sim::TraceKind::IoWrite);
  uint64_t memory = counts.of(sim::TraceKind::MemRead) + counts.of(sim::TraceKind::MemWrite);
  uint64_t config = counts.of(sim::TraceKind::PciRead) + counts.of(sim::TraceKind::PciWrite);
  uint64_t blocks = 0;
  for (sim::TraceKind kind :
       {sim::TraceKind::IoRead, sim::TraceKind::IoWrite, sim::TraceKind::MemRead,
        sim::TraceKind::MemWrite, sim::TraceKind::PciRead, sim::TraceKind::PciWrite}) {
    blocks += counts.blocksOf(kind);
  }
  std::fprintf(out_,
               "  port accesses    %llu (I/O %llu, memory %llu, of them %llu block transfers)\n",
               static_cast<unsigned long long>(io + memory), static_cast<unsigned long long>(io),
               static_cast<unsigned long long>(memory), static_cast<unsigned long long>(blocks));
  std::fprintf(out_, "  config accesses  %llu\n", static_cast<unsigned long long>(config));
  for (size_t c = 0; c < machine.cardCount(); ++c) {
    if (const sim::Pc16Card* card = machine.pc16(c)) {
      const sim::Pc16Traffic& t = card->traffic();
      std::fprintf(out_,
                   "  data paths       %sport 16-bit %llu bytes, port 32-bit %llu bytes, window "
                   "%llu bytes\n",
                   CardPrefix(c).c_str(), static_cast<unsigned long long>(t.port16),
                   static_cast<unsigned long long>(t.port32),
                   static_cast<unsigned long long>(t.window));
    }
  }
  if (machine.cardCount() > 1) {
    // Which adapter serves each card now, and those Plug and Play took away.
    std::string cards;
    for (size_t c = 0; c < machine.cardCount(); ++c) {
      std::optional<size_t> a = bench_->adapterOf(c);
      cards += (c == 0 ? "" : ", ") + std::string("card ") + std::to_string(c) + " " +
               (a ? "adapter " + std::to_string(*a) : std::string("none")) +
               (machine.cardRemoved(c) ? " (card out)" : "");
    }
    std::fprintf(out_, "  adapters         %zu (%s)\n", port.adapterCount(), cards.c_str());
  } else if (port.adapterCount() > 1) {
    std::fprintf(out_, "  adapters         %zu (the card's now %zu)\n", port.adapterCount(),
                 adapterIndex(0));
  }
  std::fprintf(out_, "  interface faults %zu\n", port.faults().size());
  for (const std::string& f : port.faults()) {
    std::fprintf(out_, "    %s\n", f.c_str());
  }
  // The CardBus builds' transfer method behind each path: what the requests ran with. Method 0
  // moves a block of an odd number of words in 16-bit units too.
  static const char* const kPathNames[sim::kDataPaths] = {
      "PIO, 32-bit units", "PIO, 16-bit units", "engine DMA", "engine PIO", "memory window"};
  static const char* const kMethodNames[sim::kDataPaths] = {
      " (method 0)", " (method 1, or 0 for odd word counts)", " (method 3)", " (method 4)", ""};
  for (size_t p = 0; p < sim::kDataPaths; ++p) {
    const PathUse& use = paths_[p];
    // A path that moved no data is left out. One that carried only the smaller part of some
    // requests is shown with 0 requests and 0 us, and the test for zero time keeps its rate at 0.
    if (use.bytes == 0) {
      continue;
    }
    // Bytes per microsecond are megabytes (10^6) per second.
    double virtualRate = use.micros == 0 ? 0 : static_cast<double>(use.bytes) / use.micros;
    // Bytes per nanosecond times 1000 are megabytes per second. 1048576 bytes that took 104857600
    // ns on the wire give 10.00, and the same bytes in 262144 us of requests give a rate of 4.00.
    double wireRate =
        use.wireNanos == 0 ? 0 : static_cast<double>(use.bytes) * 1000 / use.wireNanos;
    std::fprintf(out_,
                 "  throughput       %s%s: %u request%s, %llu bytes in %llu us of requests, %.2f "
                 "MB/s (the wire allows %.2f MB/s)\n",
                 kPathNames[p], plan_.build->cardBus ? kMethodNames[p] : "", use.requests,
                 use.requests == 1 ? "" : "s", static_cast<unsigned long long>(use.bytes),
                 static_cast<unsigned long long>(use.micros), virtualRate, wireRate);
  }
  sim::Micros now = machine.clock().now();
  std::fprintf(out_, "  virtual time     %llu us (start-up %llu us, requests %llu us)\n",
               static_cast<unsigned long long>(now), static_cast<unsigned long long>(startedAt),
               static_cast<unsigned long long>(now - startedAt));
  double host =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  std::fprintf(out_, "  host time        %.3f ms\n", host);
}

// Takes over the end of the run when a driver entry does not return. The call stack still runs
// through the driver, so the method cannot go back to run(); it repeats the closing steps of run()
// in the same order and then ends the process.
void Runner::stopAtStuckEntry(const char* entry, const std::string& doing) {
  // Set before anything else, so that finishOutputs and saveRegistry below drop their files
  // instead of putting them in place.
  failed_ = true;
  if (!started_) {
    std::fprintf(out_, "start-up: the driver entry %s is %s; the adapter did not start\n", entry,
                 doing.c_str());
  } else {
    const std::string title = RequestTitle(plan_.requests[current_]);
    if (inRequest_) {
      // Counted here because execute() is still waiting in the bench and will not get to count it.
      ++unfinished_;
      std::fprintf(out_,
                   "%s: %s got no completion: the driver entry %s is %s; the steps after it are "
                   "not carried out\n",
                   title.c_str(), sim::ScsiOpName(requests_.back().opcode()).c_str(), entry,
                   doing.c_str());
    } else {
      std::fprintf(out_, "%s: the driver entry %s is %s; the steps after it are not carried out\n",
                   title.c_str(), entry, doing.c_str());
    }
  }
  // The waveform up to here is what shows the wait that never ends: it is kept.
  finishWaveform(out_);
  if (plan_.trace) {
    printTrace();
  }
  // During start-up no step has begun, so the present time is passed and the summary shows 0 us of
  // requests.
  summary(began_, started_ ? startedAt_ : bench_->machine().clock().now());
  if (plan_.printRegistry) {
    printRegistry();
  }
  finishOutputs();  // after the whole report: one that broke off keeps no data
  saveRegistry();   // failed: FILE stays as it was
  std::fflush(out_);
  std::fprintf(err_,
               "pellixsim: the driver entry %s is %s: a wait in the driver that does not end; "
               "the run stopped\n",
               entry, doing.c_str());
  std::fflush(err_);
  // Ends the process without destructors, since the bench is in the middle of a driver call. It
  // does not flush stdio either, which is why both streams are flushed above.
  std::_Exit(kExitRequestFailed);
}

void Runner::printRegistry() {
  std::fprintf(out_, "registry\n");
  std::fputs(registryText(false).c_str(), out_);
}

// Reads the data of steps that send a file. Doing it before the bench is built means that a
// missing file stops the run before the driver has done anything.
bool Runner::readInputs(std::FILE* err) {
  for (size_t i = 0; i < plan_.requests.size(); ++i) {
    const RequestStep& r = plan_.requests[i];
    // A disc to insert is an image, opened by openDiscs, not data to read in.
    if (r.file.empty() || WritesFile(r) || r.kind == RequestKind::InsertDisc) {
      continue;
    }
    std::FILE* f = std::fopen(r.file.c_str(), "rb");
    if (f == nullptr) {
      std::fprintf(err, "pellixsim: cannot open %s for the %s's data\n", Quoted(r.file).c_str(),
                   RequestWord(r.kind));
      return false;
    }
    // A write takes what its blocks hold; a cdb its data length, or the whole file.
    uint64_t wanted = r.kind == RequestKind::Write
                          ? uint64_t{r.count} * blockBytes(r.card, r.target)
                      : r.lengthGiven ? r.length
                                      : kMaxCdbDataBytes + 1;
    // Without a given length one byte more than the limit is asked for. If that byte arrives the
    // file is too large, which shows without knowing its size.
    std::vector<uint8_t> data(static_cast<size_t>(wanted));
    size_t got = std::fread(data.data(), 1, data.size(), f);
    bool readFailed = std::ferror(f) != 0;
    std::fclose(f);
    if (readFailed) {
      std::fprintf(err, "pellixsim: cannot read %s for the %s's data\n", Quoted(r.file).c_str(),
                   RequestWord(r.kind));
      return false;
    }
    if (r.kind == RequestKind::Cdb && !r.lengthGiven && got > kMaxCdbDataBytes) {
      std::fprintf(err, "pellixsim: %s: %s is larger than a cdb's limit of 16 MiB\n",
                   RequestTitle(r).c_str(), Quoted(r.file).c_str());
      return false;
    }
    // A cdb with a given length keeps that length, so a 10-byte file for a length of 24 is
    // followed by 14 zeros. Other data shrinks to what was read, and transfer() pads a write
    // itself.
    data.resize(r.kind == RequestKind::Cdb && r.lengthGiven ? wanted : got);
    inputs_[i] = std::move(data);
  }
  return true;
}

// Refuses block requests that reach past their device, before any of them is sent. It needs the
// capacities in attached_, so the devices have to be attached first.
bool Runner::checkRanges(std::FILE* err) {
  for (const RequestStep& r : plan_.requests) {
    // A bad-blocks fault from past a disk's end would never fire.
    if (r.kind == RequestKind::Fault && r.target < 2) {
      const Attached& device = attached_[r.card][r.target];
      std::string past = device.hasBlocks && device.cdrom == nullptr
                             ? BadBlocksPastEnd(r.fault, device.blocks)
                             : std::string();
      if (!past.empty()) {
        std::fprintf(err, "pellixsim: %s: %s\n", RequestTitle(r).c_str(), past.c_str());
        return false;
      }
    }
    // Only the block requests name blocks (a raw cdb may address a target the card has not).
    if (!Addressed(r.kind)) {
      continue;
    }
    const Attached& device = attached_[r.card][r.target];
    // Without a device or a medium the driver's answer is the point: nothing is written.
    if (!device.hasBlocks) {
      continue;
    }
    // Added in 64 bits, as a high block address plus the count could wrap in 32.
    uint64_t end = uint64_t{r.lba} + r.count;
    if (end > device.blocks) {
      // Names only the blocks that do not exist. On a device of 2048 blocks, 16 blocks from 2040
      // end at 2056, and the message speaks of blocks 2048 to 2055.
      uint64_t first = std::max<uint64_t>(r.lba, device.blocks);
      std::string past = first == end - 1 ? "block " + std::to_string(first) + " lies"
                                          : "blocks " + std::to_string(first) + " to " +
                                                std::to_string(end - 1) + " lie";
      std::fprintf(err, "pellixsim: %s: %s past the end of the device (%llu blocks)\n",
                   RequestTitle(r).c_str(), past.c_str(),
                   static_cast<unsigned long long>(device.blocks));
      return false;
    }
  }
  return true;
}

// Opens the images of later insert-disc steps ahead of time, read-only. event() then cannot fail
// on a missing file halfway through the run.
bool Runner::openDiscs(std::FILE* err) {
  for (size_t i = 0; i < plan_.requests.size(); ++i) {
    const RequestStep& r = plan_.requests[i];
    if (r.kind == RequestKind::InsertDisc) {
      discs_[i] = sim::FileStore::open(r.file, true);
      if (!discs_[i]) {
        std::fprintf(err, "pellixsim: %s\n", ImageOpenError("CD-ROM", r.file, true, errno).c_str());
        return false;
      }
      if (discs_[i]->size() < sim::AtapiCdrom::kBlockBytes) {
        std::fprintf(err, "pellixsim: %s\n", ShortDiscImage(r.file).c_str());
        return false;
      }
    }
  }
  return true;
}

// What of the run's own input an output would replace ("the machine file", "the script"), or
// nothing. A device or FIFO replaces nothing and may be both.
std::string Runner::inputAt(const std::string& output) const {
  // A path that does not exist yet replaces nothing, so it is accepted along with devices and
  // FIFOs.
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::string();
  }
  if (!plan_.machineFile.empty() && SameFile(output, plan_.machineFile)) {
    return "the machine file";
  }
  if (!plan_.scriptFile.empty() && SameFile(output, plan_.scriptFile)) {
    return "the script";
  }
  return std::string();
}

// Creates the outputs of the reads and then the registry file. The tests for a path come before
// its file is created, so an output that would replace an image, an input or another step's file
// is refused without touching anything.
bool Runner::createOutputs(std::FILE* err) {
  for (size_t i = 0; i < plan_.requests.size(); ++i) {
    const RequestStep& r = plan_.requests[i];
    if (r.file.empty() || !WritesFile(r)) {
      continue;
    }
    if (std::string input = inputAt(r.file); !input.empty()) {
      std::fprintf(err, "pellixsim: %s: the output %s is %s\n", RequestTitle(r).c_str(),
                   Quoted(r.file).c_str(), input.c_str());
      return false;
    }
    // One counter runs over the positions of both cards: 0 and 1 are the devices of card 0, 2 and
    // 3 those of card 1.
    for (int at = 0; at < 2 * (plan_.machine.secondCard ? 2 : 1); ++at) {
      const int position = at % 2;
      const DeviceChoice& device = plan_.device(static_cast<uint8_t>(at / 2), position);
      if (!device.path.empty() && SameFile(r.file, device.path)) {
        std::fprintf(err, "pellixsim: %s: the output %s is the image of %sdevice %d\n",
                     RequestTitle(r).c_str(), Quoted(r.file).c_str(),
                     CardPrefix(static_cast<size_t>(at / 2)).c_str(), position);
        return false;
      }
    }
    // Another read's output in the same file would be lost to this one, and a disc to insert
    // is one of the run's images. A device or FIFO takes both outputs in turn.
    struct stat st {};
    // True for a regular file and for one that does not exist yet: both end up as a file put in
    // place as a whole, so a second writer would wipe out the first.
    const bool replaced = ::stat(r.file.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    for (size_t j = 0; j < plan_.requests.size() && replaced; ++j) {
      const RequestStep& other = plan_.requests[j];
      // Only earlier steps are looked at for outputs, so a clash is reported once, at the later
      // step. Discs count wherever they stand in the plan.
      const bool output = j < i && !other.file.empty() && WritesFile(other);
      const bool disc = other.kind == RequestKind::InsertDisc;
      // The names are compared as well as the files, which also covers two outputs to a file that
      // is not there yet.
      if ((output || disc) && (r.file == other.file || SameFile(r.file, other.file))) {
        std::fprintf(err, "pellixsim: %s: the output %s is %s %s\n", RequestTitle(r).c_str(),
                     Quoted(r.file).c_str(), output ? "also the output of" : "the image of",
                     RequestTitle(other).c_str());
        return false;
      }
    }
    std::string error;
    std::unique_ptr<StagedOutput> output =
        StagedOutput::create(r.file, "for the read's data", &error);
    if (!output) {
      std::fprintf(err, "pellixsim: %s\n", error.c_str());
      return false;
    }
    outputs_[i] = std::move(output);
  }
  const std::string& registry = plan_.registryFile;
  if (registry.empty()) {
    return true;
  }
  for (int at = 0; at < 2 * (plan_.machine.secondCard ? 2 : 1); ++at) {
    const int position = at % 2;
    const DeviceChoice& device = plan_.device(static_cast<uint8_t>(at / 2), position);
    if (!device.path.empty() && SameFile(registry, device.path)) {
      std::fprintf(err, "pellixsim: the registry file %s is the image of %sdevice %d\n",
                   Quoted(registry).c_str(), CardPrefix(static_cast<size_t>(at / 2)).c_str(),
                   position);
      return false;
    }
  }
  // Reading steps are included: the registry file may be neither the source nor the target of a
  // step.
  for (const RequestStep& r : plan_.requests) {
    if (!r.file.empty() && (r.file == registry || SameFile(r.file, registry))) {
      std::fprintf(err, "pellixsim: %s: the file %s is the registry file\n",
                   RequestTitle(r).c_str(), Quoted(r.file).c_str());
      return false;
    }
  }
  std::string error;
  registryOutput_ = StagedOutput::create(registry, "for the registry", &error);
  if (!registryOutput_) {
    std::fprintf(err, "pellixsim: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Comes last among the preparations, since its file must differ from the images, the inputs, the
// outputs of the steps and the registry file.
bool Runner::createWaveform(std::FILE* err) {
  if (plan_.vcdFile.empty()) {
    return true;
  }
  if (std::string input = inputAt(plan_.vcdFile); !input.empty()) {
    std::fprintf(err, "pellixsim: --vcd: the file %s is %s\n", Quoted(plan_.vcdFile).c_str(),
                 input.c_str());
    return false;
  }
  for (int at = 0; at < 2 * (plan_.machine.secondCard ? 2 : 1); ++at) {
    const int position = at % 2;
    const DeviceChoice& device = plan_.device(static_cast<uint8_t>(at / 2), position);
    if (!device.path.empty() && SameFile(plan_.vcdFile, device.path)) {
      std::fprintf(err, "pellixsim: --vcd: the file %s is the image of %sdevice %d\n",
                   Quoted(plan_.vcdFile).c_str(), CardPrefix(static_cast<size_t>(at / 2)).c_str(),
                   position);
      return false;
    }
  }
  for (const RequestStep& r : plan_.requests) {
    if (!r.file.empty() && (r.file == plan_.vcdFile || SameFile(r.file, plan_.vcdFile))) {
      std::fprintf(err, "pellixsim: --vcd: the file %s is also the file of %s\n",
                   Quoted(plan_.vcdFile).c_str(), RequestTitle(r).c_str());
      return false;
    }
  }
  const std::string& registry = plan_.registryFile;
  if (!registry.empty() && (registry == plan_.vcdFile || SameFile(registry, plan_.vcdFile))) {
    std::fprintf(err, "pellixsim: --vcd: the file %s is also the registry file\n",
                 Quoted(plan_.vcdFile).c_str());
    return false;
  }
  std::string error;
  vcdOutput_ = StagedOutput::create(plan_.vcdFile, "for the waveform", &error);
  if (!vcdOutput_) {
    std::fprintf(err, "pellixsim: --vcd: %s\n", error.c_str());
    return false;
  }
  // Begins to listen before the driver is started, so the start-up is part of the waveform.
  waveform_ = std::make_unique<sim::BusWaveform>(*bench_, vcdOutput_->file());
  return true;
}

// Without a waveform there is nothing to do and the result is true. The file is kept even if the
// run failed; only a file that was not written whole is dropped. The caller decides what a false
// result means for the run.
bool Runner::finishWaveform(std::FILE* report) {
  if (!waveform_) {
    return true;
  }
  bool whole = waveform_->finish();
  // The recorder still refers to the open file, so it is dropped before the file is put in place
  // or thrown away.
  waveform_.reset();
  std::string error;
  if (!whole) {
    std::fprintf(report, "pellixsim: --vcd: cannot write %s for the waveform: %s\n",
                 Quoted(plan_.vcdFile).c_str(), std::strerror(errno));
    vcdOutput_->discard();
  } else if (!vcdOutput_->commit(&error)) {
    std::fprintf(report, "%s\n", error.c_str());
    whole = false;
  }
  vcdOutput_.reset();
  return whole;
}

// Needs the bench, because the text goes into the registry of the simulated system, and has to run
// before the driver starts, which reads its settings there.
bool Runner::loadRegistry(std::FILE* err) {
  const std::string& path = plan_.registryFile;
  if (path.empty()) {
    return true;
  }
  // The file is written back after the run: it may not be one of the run's own inputs.
  if (std::string input = inputAt(path); !input.empty()) {
    std::fprintf(err, "pellixsim: the registry file %s is %s\n", Quoted(path).c_str(),
                 input.c_str());
    return false;
  }
  WholeFile file = ReadWholeFile(path);
  if (file.openError == ENOENT) {
    return true;  // a first run: the file is made after it
  }
  if (!file.ok()) {
    std::fprintf(err, "pellixsim: cannot read the registry file %s: %s\n", Quoted(path).c_str(),
                 std::strerror(file.openError != 0 ? file.openError : file.readError));
    return false;
  }
  // The byte-order mark an editor may put before UTF-8 text, as a script may begin with one.
  const std::string_view text =
      std::string_view(file.text).substr(file.text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
  sim::RegistryTextError error;
  const bool nt = plan_.build->hostNt;
  // The tree already holds what the build and the machine file put in; the file's keys are added
  // to it.
  sim::RegistryTree& tree = nt ? bench_->kernel().registry().tree() : bench_->win9x().registry();
  if (!sim::ReadRegistryText(text, nt ? sim::kNtRegistryLead : "", &tree, &error)) {
    std::fprintf(err, "pellixsim: registry file %s, line %zu: %s\n", Quoted(path).c_str(),
                 error.line, error.message.c_str());
    return false;
  }
  return true;
}

// Both kinds of system give their registry in the same text form, but only Windows NT names have a
// common lead that the text leaves to the writer.
std::string Runner::registryText(bool atNextStart) {
  if (bench_->build().hostNt) {
    sim::nt::NtRegistry& registry = bench_->kernel().registry();
    if (atNextStart) {
      // This changes the registry for good, so the text for the next start has to be made after
      // the printed one. run() and stopAtStuckEntry keep to that order.
      registry.reboot();
    }
    return sim::RegistryText(registry.tree(), sim::kNtRegistryLead, atNextStart);
  }
  return sim::RegistryText(bench_->win9x().registry(), "", atNextStart);
}

void Runner::saveRegistry() {
  if (!registryOutput_) {
    return;
  }
  // Must come after finishOutputs, which can still turn the run to failed. The existing file is
  // then left as it was.
  if (failed_ || reportLost()) {
    registryOutput_->discard();
    return;
  }
  const sim::DriverBuild& build = *plan_.build;
  std::string text = std::string("# pellixsim --registry: the ") +
                     (build.hostNt ? "Windows NT" : "Windows 9x") +
                     " registry as the system finds it at its next start\n" + registryText(true);
  std::string error;
  if (std::fwrite(text.data(), 1, text.size(), registryOutput_->file()) != text.size() ||
      !registryOutput_->commit(&error)) {
    // An empty text means that the write itself failed, as a failed commit brings its own message.
    // The staged file is dropped in that case.
    if (error.empty()) {
      error = "cannot write " + Quoted(plan_.registryFile) +
              " for the registry: " + std::strerror(errno);
      registryOutput_->discard();
    }
    std::fprintf(out_, "%s\n", error.c_str());
    failed_ = true;
  }
  registryOutput_.reset();
}

// Puts the files of the reads in place, or drops them together when the run failed.
void Runner::finishOutputs() {
  // A report that could not be written fails the run (main says so), so its files are not kept.
  const bool lost = reportLost();
  for (auto& [index, output] : outputs_) {
    if (failed_ || lost) {
      output->discard();
      continue;
    }
    std::string error;
    if (!output->commit(&error)) {
      std::fprintf(out_, "%s\n", error.c_str());
      // From here on the loop drops the outputs that are left, and saveRegistry keeps its file
      // back. Outputs already in place stay.
      failed_ = true;
    }
  }
  outputs_.clear();
}

// The heading counts the whole trace, also when the filters show only a part of it.
void Runner::printTrace() {
  const std::vector<sim::TraceEntry>& entries = bench_->machine().trace().entries();
  std::fprintf(out_, "trace (%zu entries)\n", entries.size());
  auto wanted = [this](const sim::TraceEntry& e) {
    if (plan_.traceKinds.empty() && plan_.traceAddresses.empty()) {
      return true;
    }
    bool kind = std::find(plan_.traceKinds.begin(), plan_.traceKinds.end(), e.kind) !=
                plan_.traceKinds.end();
    // An entry is shown if its kind or its address was asked for. Events are not matched by
    // address, so they appear only by kind.
    bool address = e.kind != sim::TraceKind::Event &&
                   std::find(plan_.traceAddresses.begin(), plan_.traceAddresses.end(), e.address) !=
                       plan_.traceAddresses.end();
    return kind || address;
  };
  auto same = [](const sim::TraceEntry& a, const sim::TraceEntry& b) {
    // The time is left out of the comparison, otherwise two polls of the same register would not
    // count as repeats.
    return a.kind == b.kind && a.address == b.address && a.width == b.width && a.value == b.value &&
           a.block == b.block && a.text == b.text;
  };
  const sim::TraceEntry* shown = nullptr;
  uint64_t repeats = 0;
  sim::Micros lastTime = 0;
  auto flush = [&] {
    if (repeats != 0) {
      std::fprintf(out_, "  ... the same %llu more time%s, until %llu us\n",
                   static_cast<unsigned long long>(repeats), repeats == 1 ? "" : "s",
                   static_cast<unsigned long long>(lastTime));
    }
    repeats = 0;
  };
  for (const sim::TraceEntry& e : entries) {
    if (!wanted(e)) {
      continue;
    }
    // Compared with the last line printed. Five equal reads in a row give one line and "the same 4
    // more times". Entries the filters hide are skipped before this test, so they do not break up
    // a run of repeats.
    if (plan_.traceFold && shown != nullptr && same(*shown, e)) {
      ++repeats;
      lastTime = e.time;
      continue;
    }
    flush();
    std::fprintf(out_, "%s\n", sim::Trace::format(e).c_str());
    shown = &e;
  }
  // The trace may end in a run of repeats, whose closing line is still due.
  flush();
}

// The order is the point of this method: whatever can be wrong with files or devices is found
// before the driver starts and ends with kExitBadInput. From the start on, problems are part of
// the report and lead to kExitRequestFailed.
int Runner::run(std::FILE* err) {
  err_ = err;
  began_ = std::chrono::steady_clock::now();
  // Files first: a name that does not work is bad input, found before anything runs.
  if (!readInputs(err)) {
    return kExitBadInput;
  }

  const sim::DriverBuild& build = *plan_.build;
  sim::NtVersion nt = plan_.ntVersion.value_or(sim::kWindows2000);
  // The bench takes the machine as the plan describes it; an error in the machine file's registry
  // text shows only afterwards, through registryTextError.
  bench_ = std::make_unique<sim::Bench>(build, BenchSetupFor(plan_));
  if (const std::optional<sim::RegistryTextError>& e = bench_->registryTextError()) {
    std::fprintf(err, "pellixsim: machine file %s: key system.registry, line %zu: %s\n",
                 Quoted(plan_.machine.registrySource).c_str(), e->line, e->message.c_str());
    return kExitBadInput;
  }
  if (!loadRegistry(err)) {
    return kExitBadInput;
  }
  // Before the images open: a second device on a written image would find it locked.
  if (std::string shared = SharedImage(plan_); !shared.empty()) {
    std::fprintf(err, "pellixsim: %s\n", shared.c_str());
    return kExitBadInput;
  }
  for (uint8_t card = 0; card < bench_->cardCount(); ++card) {
    for (uint8_t position = 0; position < 2; ++position) {
      Attached& a = attached_[card][position];
      a = AttachDevice(*bench_, position, plan_.device(card, position), card);
      if (!a.error.empty()) {
        std::fprintf(err, "pellixsim: %s\n", a.error.c_str());
        return kExitBadInput;
      }
    }
  }
  // Each of these depends on the ones before: the ranges need the attached devices, and the
  // waveform's file is compared with the files of the others. The first failure has already
  // printed its line.
  if (!checkRanges(err) || !openDiscs(err) || !createOutputs(err) || !createWaveform(err)) {
    return kExitBadInput;
  }

  std::fprintf(out_, "%s, options %s\n", BuildHeading(build, nt.major).c_str(),
               plan_.options ? Quoted(*plan_.options).c_str() : "none");
  for (uint8_t card = 0; card < bench_->cardCount(); ++card) {
    const std::string prefix = CardPrefix(card);
    for (int position = 0; position < 2; ++position) {
      std::fprintf(out_, "  %sdevice %d: %s\n", prefix.c_str(), position,
                   attached_[card][position].description.c_str());
    }
    if (const sim::Pc16Card* pc16 = bench_->machine().pc16(card)) {
      const sim::Pc16CardConfig& c = pc16->config();
      std::fprintf(out_, "  %s16-bit card: command block 0x%X, control block 0x%X, %s\n",
                   prefix.c_str(), c.commandBase, c.controlBase,
                   c.windowBase != 0 ? ("memory window at 0x" + Hex(c.windowBase)).c_str()
                                     : "no memory window");
    } else if (card != 0) {
      const sim::CardBusCardConfig& c = bench_->machine().cardbus(card)->config();
      std::fprintf(out_, "  %sCardBus function %02X:%02X.%X, registers 0x%X, window 0x%X\n",
                   prefix.c_str(), c.location.bus, c.location.device, c.location.function,
                   c.registerBase, c.windowBase);
    }
  }
  // Has to be set before start(), since start-up already runs driver entries that may not return.
  bench_->onStuckEntry(
      [this](const char* entry, const std::string& doing) { stopAtStuckEntry(entry, doing); },
      plan_.entryLimit);
  ULONG status = bench_->start();
  sim::PortDriver& port = bench_->port();
  if (port.adapterCount() == 0) {
    std::fprintf(out_, "  ScsiPortInitialize 0x%08X: no adapter offered to HwFindAdapter\n",
                 status);
  } else {
    for (uint8_t card = 0; card < bench_->cardCount(); ++card) {
      const std::string prefix = CardPrefix(card);
      std::optional<size_t> adapter = bench_->adapterOf(card);
      if (!adapter) {
        std::fprintf(out_, "  %sno adapter offered to HwFindAdapter\n", prefix.c_str());
      } else if (!bench_->found(card)) {
        std::fprintf(
            out_, "  %sHwFindAdapter: %s\n", prefix.c_str(),
            port.findAdapterResult(*adapter) == SP_RETURN_NOT_FOUND ? "no adapter found" : "error");
      } else {
        std::fprintf(out_, "  %sHwFindAdapter: found the adapter; HwInitialize: %s\n",
                     prefix.c_str(), port.initialized(*adapter) ? "TRUE" : "FALSE");
      }
      if (adapter && bench_->found(card) && plan_.printConfig) {
        reportConfiguration(*adapter);
      }
      if (bench_->ready(card)) {
        reportDiscovery(card);
      }
      if (bench_->found(card) && bench_->machine().pc16(card) != nullptr) {
        reportPc16Adapter(card);
      }
    }
  }
  sim::Micros startedAt = bench_->machine().clock().now();
  startedAt_ = startedAt;
  // Changes the wording of stopAtStuckEntry: from now on a stuck entry belongs to a step and no
  // longer to the start-up.
  started_ = true;

  bool ready = true;
  for (uint8_t card = 0; card < bench_->cardCount(); ++card) {
    // Every card has to be up. The plan may address either one, so a single card that failed to
    // start stops all requests.
    ready = ready && bench_->ready(card);
  }
  if (!ready) {
    std::fprintf(out_, "%s did not start: no requests carried out\n",
                 bench_->cardCount() == 1 ? "the adapter" : "an adapter");
    failed_ = true;
  } else {
    // A failed step does not end the loop; only a request without completion does, because no
    // further one can be handed in.
    for (current_ = 0; current_ < plan_.requests.size() && !stuck_; ++current_) {
      carryOut(plan_.requests[current_]);
      if (waveform_) {
        waveform_->sample();  // what a machine event of the step changed
      }
    }
  }
  // Ended before the outputs are settled: a waveform that could not be written fails the run, and
  // the outputs are then dropped with it.
  if (!finishWaveform(out_)) {
    failed_ = true;
  }

  if (plan_.trace) {
    printTrace();
  }
  summary(began_, startedAt);
  if (plan_.printRegistry) {
    printRegistry();
  }
  finishOutputs();  // after the whole report: one that broke off keeps no data
  saveRegistry();
  return failed_ ? kExitRequestFailed : kExitSuccess;
}

}  // namespace

// Copies the plan's machine into the form the bench takes, field by field. A new setting in
// MachineChoice has no effect on a run until it is copied here as well.
sim::BenchSetup BenchSetupFor(const Plan& plan) {
  sim::BenchSetup setup;
  setup.options = plan.options;
  setup.trace = plan.recordTrace;
  const MachineChoice& m = plan.machine;
  setup.card = m.card;
  setup.bridge = m.bridge;
  setup.bridgeAt = m.bridgeAt;
  setup.pciFunctions = m.pciFunctions;
  setup.resetVector = m.resetVector;
  setup.resetVectorBytes = m.resetVectorBytes;
  setup.enumPciKey = m.enumPciKey;
  setup.bridgeInEnumPci = m.bridgeInEnumPci;
  setup.enumPci = m.enumPci;
  setup.pnpStart = m.pnpStart;
  setup.w9xBridgeKey = m.w9xBridgeKey;
  setup.w9xDriverKey = m.w9xDriverKey;
  setup.pc16 = m.pc16;
  setup.pc16Window = m.pc16Window;
  setup.w9xWindowAllocated = m.w9xWindowAllocated;
  setup.w9xPortCopyLoops = m.w9xPortCopyLoops;
  setup.cardSocket = m.cardSocket;
  setup.port.placement = m.placement;
  setup.port.srbExtensionMisalign = m.srbExtensionMisalign;
  setup.port.uncachedMisalign = m.uncachedMisalign;
  setup.port.dataMisalign = m.dataMisalign;
  setup.port.grantUncachedExtension = m.grantUncachedExtension;
  setup.registryText = m.registry;
  setup.emptyPosition = m.emptyPosition;
  setup.cardRemovedAt = m.cardRemovedAt;
  setup.cardInsertedAt = m.cardInsertedAt;
  setup.interruptReachesHost = m.interruptReachesHost;
  if (m.secondCard) {
    setup.secondCard = m.secondCard->setup;
    // The two cards share a pair of sockets: with the first in socket 0 the second gets 1, and the
    // other way round. This replaces a socket number in the second card's own setup.
    setup.secondCard->card.socket = 1 - (m.cardSocket & 1);  // the socket the first card leaves
  }
  // Windows 9x builds keep the default of the setup. For Windows NT the same default as in run()
  // applies, so the report names the version that the bench uses.
  if (plan.build->hostNt) {
    setup.ntVersion = plan.ntVersion.value_or(sim::kWindows2000);
  }
  return setup;
}

// Only the first block is tested. On a disk of 2048 sectors a fault from block 2048 is refused,
// while one from 2047 is accepted even if its count runs past the end.
std::string BadBlocksPastEnd(const FaultChoice& fault, uint64_t sectors) {
  if (fault.kind != FaultKind::BadBlocks || fault.first < sectors) {
    return {};
  }
  return "the bad-blocks fault's first block " + std::to_string(fault.first) +
         " lies past the end of the disk (" + std::to_string(sectors) + " sectors)";
}

// Makes the test of AttachDevice without a bench, for a plan that is written out and not run. It
// builds each disk by itself, because the capacity to test against comes from the disk model and
// its geometry.
std::string MachineFaultsPastEnd(const Plan& plan) {
  for (size_t at = 0; at < (plan.machine.secondCard ? 4u : 2u); ++at) {
    const size_t card = at / 2;
    const int position = static_cast<int>(at % 2);
    const DeviceChoice& device = plan.device(static_cast<uint8_t>(card), position);
    std::unique_ptr<sim::BlockStore> store;
    // Skipped before the image is opened, so a device without faults may name a file that does not
    // exist.
    if (device.faults.empty()) {
      continue;
    }
    if (device.kind == DeviceKind::MemoryDisk) {
      store = std::make_unique<sim::SparseStore>(device.bytes / sim::ata::kSectorBytes *
                                                 sim::ata::kSectorBytes);
    } else if (device.kind == DeviceKind::ImageDisk) {
      store = sim::FileStore::open(device.path, true);
    }
    // Covers empty positions, CD-ROMs and tapes as well as a disk image that does not open. Such a
    // device is not judged here.
    if (store == nullptr) {
      continue;
    }
    const uint64_t sectors = store->size() / sim::ata::kSectorBytes;
    const sim::AtaDisk disk(DiskConfig(device, sectors), std::move(store));
    if (std::string past = DeviceFaultsPastEnd(device, disk.capacity(), card, position);
        !past.empty()) {
      return past;
    }
  }
  return {};
}

// Looks for two devices on one image file where at least one of them would write. Returns the
// message for the first such pair, or an empty string.
std::string SharedImage(const Plan& plan) {
  const size_t positions = plan.machine.secondCard ? 4 : 2;
  auto image = [&plan](size_t at) -> const DeviceChoice* {
    const DeviceChoice& d = plan.device(static_cast<uint8_t>(at / 2), static_cast<uint8_t>(at % 2));
    const bool hasFile =
        d.kind == DeviceKind::ImageDisk || (d.kind == DeviceKind::Cdrom && !d.builtInDisc);
    return hasFile && !d.path.empty() ? &d : nullptr;
  };
  auto name = [](size_t at) { return CardPrefix(at / 2) + "device " + std::to_string(at % 2); };
  // Each position is compared with the ones before it, so a pair is looked at once; four positions
  // make six pairs.
  for (size_t second = 1; second < positions; ++second) {
    const DeviceChoice* b = image(second);
    for (size_t first = 0; b != nullptr && first < second; ++first) {
      const DeviceChoice* a = image(first);
      if (a == nullptr || !SameFile(a->path, b->path)) {
        continue;
      }
      auto readOnly = [](const DeviceChoice& d) {
        // A CD-ROM opens its image read-only whatever the plan says, so it may share one with
        // disks that only read.
        return d.kind == DeviceKind::Cdrom || d.readOnly;
      };
      if (!readOnly(*a) || !readOnly(*b)) {
        return name(second) + ": the image " + Quoted(b->path) + " is also the image of " +
               name(first) + ", and devices share an image only read-only (disks with ,ro, " +
               "CD-ROMs)";
      }
    }
  }
  return {};
}

// The version is used only for Windows NT builds. Major 5 and up reads as Windows 2000 (NT 5.0), 4
// as Windows NT 4.0.
std::string BuildHeading(const sim::DriverBuild& build, ULONG ntMajor) {
  std::string heading = build.buildName();
  if (build.hostNt) {
    char text[48];
    std::snprintf(text, sizeof text,
                  ntMajor >= 5 ? " under Windows 2000 (NT %u.0)" : " under Windows NT %u.0",
                  ntMajor);
    heading += text;
  }
  return heading;
}

// The errno of the first failed flush of the report, or 0. It complements the error flag of the
// stream, which does not tell the reason.
int ReportWriteError() {
  return reportErrno;
}

// The Runner lives only for this call, so the bench, its devices and their images are released
// before the status is returned.
int RunPlan(const Plan& plan, std::FILE* out, std::FILE* err) {
  return Runner(plan, out).run(err);
}

}  // namespace pellix::cli
