// The port driver's hardware services: mapping access ranges, PCI bus data, the uncached
// extension and physical addresses, port and register access, the busy wait, and the two
// details of the Windows 9x port driver's own code.
#include <cstring>

#include "sim/hw/address_token.h"
#include "sim/port/port_adapter.h"

namespace pellix::sim {

namespace {

// Splits the packed slot number into its fields, device in the low five bits and function in the
// next three: slot 0x21 is device 1, function 1.
PciLocation LocationOf(ULONG bus, ULONG slot) {
  PCI_SLOT_NUMBER number;
  number.u.AsULONG = slot;
  return PciLocation{bus, number.u.bits.DeviceNumber, number.u.bits.FunctionNumber};
}

}  // namespace

// ---- Access ranges ----------------------------------------------------------------------------

bool PortDriver::mappingRefused(uint32_t address, bool inIoSpace) const {
  // A refusal applies to an exact start address in one space: the same number in the other space,
  // or a range that merely covers the address, is still mapped.
  for (const RefusedMapping& r : refusedMappings_) {
    if (r.address == address && r.inIoSpace == inIoSpace) {
      return true;
    }
  }
  return false;
}

// Gives the driver a token that encodes the bus address instead of a usable pointer; the port and
// register routines below recognise the token and turn it back into the address. Each call is
// recorded in deviceBases_, the refused ones too. The bus type and number are recorded but do not
// affect the mapping.
PVOID PortDriver::getDeviceBase(PVOID extension, INTERFACE_TYPE busType, ULONG busNumber,
                                SCSI_PHYSICAL_ADDRESS address, ULONG length, BOOLEAN inIoSpace) {
  Adapter* a = adapterOf(extension, "ScsiPortGetDeviceBase");
  DeviceBaseMapping mapping;
  mapping.adapter = a != nullptr ? a->index : 0;
  mapping.busType = busType;
  mapping.busNumber = busNumber;
  mapping.address = address.u.LowPart;
  mapping.length = length;
  mapping.inIoSpace = inIoSpace != FALSE;
  // The token is built from the low 32 bits alone, so an address above 4 GB cannot be expressed
  // and is refused.
  if (address.u.HighPart != 0 || length == 0 || mappingRefused(address.u.LowPart, inIoSpace)) {
    machine_.trace.event(Format("port driver: %s range %08X (%u bytes) not mapped",
                                inIoSpace ? "I/O" : "memory", address.u.LowPart, length));
    deviceBases_.push_back(mapping);
    return nullptr;
  }
  mapping.base = inIoSpace ? IoToken(address.u.LowPart) : MemoryToken(address.u.LowPart);
  deviceBases_.push_back(mapping);
  return mapping.base;
}

// Marks the mapping as freed and keeps its record, so the list remains a history of the calls. One
// call frees one mapping: a range mapped twice has to be freed twice, and a further call is a
// fault.
void PortDriver::freeDeviceBase(PVOID extension, PVOID base) {
  adapterOf(extension, "ScsiPortFreeDeviceBase");
  for (DeviceBaseMapping& m : deviceBases_) {
    // The null check keeps a null base from matching the record of a refused mapping.
    if (m.base == base && base != nullptr && !m.freed) {
      m.freed = true;
      return;
    }
  }
  fault("ScsiPortFreeDeviceBase of an address that is not mapped");
}

// ---- PCI bus data -----------------------------------------------------------------------------

ULONG PortDriver::getBusData(PVOID /*extension*/, ULONG busDataType, ULONG bus, ULONG slot,
                             PVOID buffer, ULONG offset, ULONG length) {
  // Zero tells a driver scanning the buses that there is no such bus, which differs from the
  // answer of 2 for an empty slot on a bus that exists.
  if (busDataType != PCIConfiguration || bus >= settings_.pciBusCount || buffer == nullptr) {
    return 0;
  }
  PciLocation where = LocationOf(bus, slot);
  // The read comes before the look for a device, so an empty slot also goes through the PCI read;
  // only the count returned is then cut, for instance from 64 to 2.
  size_t got = machine_.pci.read(where, offset, buffer, length);
  if (machine_.pci.at(where) == nullptr) {
    // An empty slot answers with the invalid vendor identifier only.
    return length < 2 ? length : 2;
  }
  return static_cast<ULONG>(got);
}

ULONG PortDriver::setBusData(PVOID /*extension*/, ULONG busDataType, ULONG bus, ULONG slot,
                             PVOID buffer, ULONG offset, ULONG length) {
  if (busDataType != PCIConfiguration || bus >= settings_.pciBusCount || buffer == nullptr) {
    return 0;
  }
  // There is no separate answer for an empty slot here: the count is whatever the PCI write
  // reports.
  return static_cast<ULONG>(machine_.pci.write(LocationOf(bus, slot), offset, buffer, length));
}

// ---- Memory shared with the adapter -----------------------------------------------------------

PVOID PortDriver::getUncachedExtension(PVOID extension, PPORT_CONFIGURATION_INFORMATION /*config*/,
                                       ULONG length) {
  Adapter* a = adapterOf(extension, "ScsiPortGetUncachedExtension");
  if (a == nullptr) {
    return nullptr;
  }
  // The extension can be obtained only while HwFindAdapter runs for this same adapter.
  if (inFindAdapter_ != a) {
    fault("ScsiPortGetUncachedExtension outside HwFindAdapter");
    return nullptr;
  }
  // An adapter has one extension, which never grows: after a first call for 4096 bytes, a call for
  // 1024 returns the same block and one for 8192 returns null.
  if (a->uncached != nullptr) {
    return length <= a->uncachedLength ? a->uncached : nullptr;
  }
  // A refusal leaves the adapter without an extension, so a later call is judged afresh.
  if (!settings_.grantUncachedExtension || length == 0) {
    machine_.trace.event(Format("port driver: uncached extension of %u bytes refused", length));
    return nullptr;
  }
  // Page-aligned (plus the configured offset) and physically contiguous.
  a->uncached =
      AlignedBlock(&a->uncachedBlock, length, kPageSize, settings_.uncachedMisalign % kPageSize);
  a->uncachedLength = length;
  // Placed in one contiguous run, so that the driver can work out the physical address of any part
  // from that of the start.
  if (!pages_.place(a->uncached, length, PagePlacement::Contiguous)) {
    fault("no physical pages left for the uncached extension");
  }
  machine_.trace.event(Format("port driver: uncached extension of %u bytes", length));
  return a->uncached;
}

// Translates through the pages placed earlier, so the memory must already be in pages_. The length
// returned counts from the address to the end of its contiguous run, and with a request it also
// stops at the end of the request's data.
SCSI_PHYSICAL_ADDRESS PortDriver::getPhysicalAddress(PVOID extension, PSCSI_REQUEST_BLOCK srb,
                                                     PVOID address, PULONG length) {
  SCSI_PHYSICAL_ADDRESS result;
  result.QuadPart = 0;
  uint32_t physical = 0;
  uint32_t run = 0;
  // The adapter found is not used further, since all adapters share one set of pages.
  adapterOf(extension, "ScsiPortGetPhysicalAddress");
  if (!pages_.translate(address, &physical, &run)) {
    fault("ScsiPortGetPhysicalAddress of memory without physical pages");
    if (length != nullptr) {
      *length = 0;
    }
    return result;
  }
  if (srb != nullptr) {
    auto* begin = static_cast<uint8_t*>(srb->DataBuffer);
    auto* at = static_cast<uint8_t*>(address);
    if (begin == nullptr || at < begin || at >= begin + srb->DataTransferLength) {
      fault("ScsiPortGetPhysicalAddress with a request, of an address outside its data buffer");
    } else if (static_cast<size_t>(begin + srb->DataTransferLength - at) < run) {
      run = static_cast<uint32_t>(begin + srb->DataTransferLength - at);
    }
  }
  result.QuadPart = physical;
  if (length != nullptr) {
    *length = run;
  }
  return result;
}

// ---- Port and register access -----------------------------------------------------------------

uint32_t PortDriver::readPort(const volatile void* port, unsigned width) {
  // Only a token for I/O space is accepted; a memory token or a plain pointer is a fault, and the
  // read yields the value of a floating bus.
  if (!IsIoToken(port)) {
    fault("port read of an address that is not an I/O port");
    return FloatingValue(width);
  }
  // Reads are counted so that a loop that polls without stalling can be noticed; stall starts the
  // count again.
  countRead();
  return machine_.io.read(TokenAddress(port), width);
}

void PortDriver::writePort(const volatile void* port, unsigned width, uint32_t value) {
  if (!IsIoToken(port)) {
    fault("port write to an address that is not an I/O port");
    return;
  }
  machine_.io.write(TokenAddress(port), width, value);
}

void PortDriver::readPortBuffer(const volatile void* port, unsigned width, void* buffer,
                                ULONG count) {
  if (!IsIoToken(port)) {
    fault("port buffer read of an address that is not an I/O port");
    // The buffer is filled even after a fault, so the driver sees all ones and not leftover bytes.
    std::memset(buffer, 0xFF, size_t{count} * width);
    return;
  }
  // A block counts as one read, however many units it moves.
  countRead();
  machine_.io.readBlock(TokenAddress(port), width, buffer, count);
}

void PortDriver::writePortBuffer(const volatile void* port, unsigned width, const void* buffer,
                                 ULONG count) {
  if (!IsIoToken(port)) {
    fault("port buffer write to an address that is not an I/O port");
    return;
  }
  machine_.io.writeBlock(TokenAddress(port), width, buffer, count);
}

// Sorts the address into three kinds: a memory token goes to the simulated memory space, an I/O
// token is a fault, and anything else is taken as a host pointer. The last kind is needed for the
// uncached extension, which the driver holds as real memory and may also access through the
// register routines.
uint32_t PortDriver::readRegister(const volatile void* address, unsigned width) {
  if (IsMemoryToken(address)) {
    countRead();
    return machine_.memory.read(TokenAddress(address), width);
  }
  if (IsIoToken(address)) {
    fault("register read of an I/O port");
    return FloatingValue(width);
  }
  // Starting from zero keeps the upper bytes clear in a narrow read: on a little-endian host a
  // byte 0x5A read with width 1 gives 0x0000005A. The width may not exceed the four bytes of
  // value.
  uint32_t value = 0;
  std::memcpy(&value, const_cast<const void*>(address), width);  // ordinary memory
  return value;
}

// Makes the same three-way choice as readRegister. For host memory the first width bytes of value
// are stored, which are its low-order bytes on a little-endian host.
void PortDriver::writeRegister(const volatile void* address, unsigned width, uint32_t value) {
  if (IsMemoryToken(address)) {
    machine_.memory.write(TokenAddress(address), width, value);
  } else if (IsIoToken(address)) {
    fault("register write to an I/O port");
  } else {
    std::memcpy(const_cast<void*>(address), &value, width);
  }
}

void PortDriver::readRegisterBuffer(const volatile void* address, unsigned width, void* buffer,
                                    ULONG count) {
  if (IsMemoryToken(address)) {
    countRead();
    machine_.memory.readBlock(TokenAddress(address), width, buffer, count);
  } else if (IsIoToken(address)) {
    fault("register buffer read of an I/O port");
    std::memset(buffer, 0xFF, size_t{count} * width);
  } else {
    // The count is in units of width bytes, so it is widened before the multiplication to keep a
    // large product from wrapping at 32 bits on a 64-bit host.
    std::memmove(buffer, const_cast<const void*>(address), size_t{count} * width);
  }
}

void PortDriver::writeRegisterBuffer(const volatile void* address, unsigned width,
                                     const void* buffer, ULONG count) {
  if (IsMemoryToken(address)) {
    machine_.memory.writeBlock(TokenAddress(address), width, buffer, count);
  } else if (IsIoToken(address)) {
    fault("register buffer write to an I/O port");
  } else {
    std::memmove(const_cast<void*>(address), buffer, size_t{count} * width);
  }
}

// Takes a bare port number, not a token, so there is no address check, and the read is not added
// to the count of reads without a stall.
uint8_t PortDriver::readProcessorPort(uint16_t port) {
  return static_cast<uint8_t>(machine_.io.read(port, 1));
}

void PortDriver::writeProcessorPort(uint16_t port, uint8_t value) {
  machine_.io.write(port, 1, value);
}

// The driver's busy wait costs no real time; it moves the virtual clock forward. The entry watch
// is scheduled on that clock, so it is by such waits that an endless polling loop comes to its
// limit.
void PortDriver::stall(ULONG micros) {
  // A stall of zero leaves the clock where it is, so a loop that uses it still counts as polling
  // without a stall.
  if (micros != 0) {
    readsWithoutStall_ = 0;
  }
  stalled_ += micros;
  machine_.clock.advance(micros);
}

// Covers the case the timed entry watch cannot: in a loop that reads without stalling the clock
// stands still, so an event scheduled on it never comes due. The report goes to the same callback,
// under the name of the outermost entry, and only while an entry runs.
void PortDriver::spinning() {
  if (entryWatch_ && depth_ > 0) {
    entryWatch_(runningEntry_,
                Format("still polling after %llu register reads without a stall (virtual time "
                       "stands still)",
                       static_cast<unsigned long long>(kReadsWithoutStall)));
  }
}

// Tokens cannot be copied from or to directly, so a move that involves device memory is passed to
// the register buffer routines in units of one byte, which makes the count equal to the length.
void PortDriver::moveMemory(void* destination, const void* source, ULONG length) {
  if (IsMemoryToken(source)) {
    readRegisterBuffer(source, 1, destination, length);
  } else if (IsMemoryToken(destination)) {
    writeRegisterBuffer(destination, 1, source, length);
  } else if (IsIoToken(source) || IsIoToken(destination)) {
    fault("ScsiPortMoveMemory with an I/O port");
  } else {
    std::memmove(destination, source, length);
  }
}

// ---- The Windows 9x port driver's own code ----------------------------------------------------

void PortDriver::w9xReadRoutineCode(W9X_PORT_ROUTINE routine, ULONG offset, PUCHAR bytes,
                                    ULONG count) {
  if (settings_.flavour != PortFlavour::Windows9x) {
    fault("code bytes of a Windows 9x port-driver routine read under another port driver");
  }
  const std::vector<uint8_t>& code = w9xRoutineCode(routine);
  for (ULONG i = 0; i < count; ++i) {
    size_t at = size_t{offset} + i;
    // Bytes past the end of the routine read as 0xCC: with 10 bytes of code, offset 8 and count 4
    // give two bytes of code and two of 0xCC.
    bytes[i] = at < code.size() ? code[at] : 0xCC;
  }
}

// Stands in for a jump into the middle of a port-driver routine. No code bytes are executed: the
// two known offsets are matched to the equivalent register buffer copy, and every other target is
// a fault.
void PortDriver::w9xCallRoutineAt(W9X_PORT_ROUTINE routine, ULONG offset, PVOID registerRange,
                                  PVOID buffer, ULONG units) {
  if (settings_.flavour != PortFlavour::Windows9x) {
    fault("call into a Windows 9x port-driver routine under another port driver");
    return;
  }
  // Both copy loops belong to the one form of the port driver that the read routine's code
  // bytes identify; any other form has something else at these offsets.
  const std::vector<uint8_t>& readCode = w9xReadCode_;
  // The size is tested first so that the comparison does not run past the end of a shorter
  // routine.
  bool knownForm = readCode.size() >= W9X_READ_COPY_OFFSET + sizeof W9X_READ_COPY_CODE &&
                   std::memcmp(readCode.data() + W9X_READ_COPY_OFFSET, W9X_READ_COPY_CODE,
                               sizeof W9X_READ_COPY_CODE) == 0;
  if (!knownForm) {
    fault("call into the code of a port driver of another form");
    return;
  }
  // The routine is named for bytes, but its copy loop moves four at a time, so units counts
  // doublewords: 128 units are 512 bytes.
  if (routine == W9xReadRegisterBufferUchar && offset == W9X_READ_COPY_OFFSET) {
    readRegisterBuffer(registerRange, 4, buffer, units);
  } else if (routine == W9xWriteRegisterBufferUchar && offset == W9X_WRITE_COPY_OFFSET) {
    writeRegisterBuffer(registerRange, 4, buffer, units);
  } else {
    fault(Format("call into port-driver code at offset 0x%X of a routine that has no entry there",
                 offset));
  }
}

}  // namespace pellix::sim
