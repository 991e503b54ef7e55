// The exported routines of platform/port_driver.h and platform/w9x_port.h, and the processor port
// instructions of platform/processor_ports.h, served by the active substitute port driver.
#include <cstdarg>

#include "platform/port_driver.h"
#include "platform/processor_ports.h"
#include "platform/w9x_port.h"
#include "sim/port/substitute_port_driver.h"

using pellix::sim::PortDriver;

namespace {
// Looked up on each call, not kept, so the routines follow whichever port driver is current at
// that moment. The exported functions have no object of their own to hold it.
PortDriver& Active() {
  return PortDriver::current();
}
}  // namespace

// Passes the driver's arguments through unchanged and hands back the port driver's result as the
// return value of the export.
ULONG PELLIX_STDCALL ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                                        PHW_INITIALIZATION_DATA HwInitializationData,
                                        PVOID HwContext) {
  return Active().initialize(Argument1, Argument2, HwInitializationData, HwContext);
}

PVOID PELLIX_STDCALL ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType,
                                           ULONG SystemIoBusNumber, SCSI_PHYSICAL_ADDRESS IoAddress,
                                           ULONG NumberOfBytes, BOOLEAN InIoSpace) {
  return Active().getDeviceBase(HwDeviceExtension, BusType, SystemIoBusNumber, IoAddress,
                                NumberOfBytes, InIoSpace);
}

VOID PELLIX_STDCALL ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress) {
  Active().freeDeviceBase(HwDeviceExtension, MappedAddress);
}

// Needs no port driver, as it is a plain conversion. The unsigned value is widened with zeros, so
// 0xFFFFF000 becomes 0x00000000FFFFF000 and does not turn negative.
SCSI_PHYSICAL_ADDRESS PELLIX_STDCALL ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress) {
  SCSI_PHYSICAL_ADDRESS address;
  address.QuadPart = UlongAddress;
  return address;
}

// This export has no offset parameter, so the 0 passed before Length makes the shared getBusData()
// read from the start of the slot's data.
ULONG PELLIX_STDCALL ScsiPortGetBusData(PVOID DeviceExtension, ULONG BusDataType,
                                        ULONG SystemIoBusNumber, ULONG SlotNumber, PVOID Buffer,
                                        ULONG Length) {
  return Active().getBusData(DeviceExtension, BusDataType, SystemIoBusNumber, SlotNumber, Buffer, 0,
                             Length);
}

// Unlike the read above, the caller chooses the Offset at which writing starts.
ULONG PELLIX_STDCALL ScsiPortSetBusDataByOffset(PVOID DeviceExtension, ULONG BusDataType,
                                                ULONG SystemIoBusNumber, ULONG SlotNumber,
                                                PVOID Buffer, ULONG Offset, ULONG Length) {
  return Active().setBusData(DeviceExtension, BusDataType, SystemIoBusNumber, SlotNumber, Buffer,
                             Offset, Length);
}

PVOID PELLIX_STDCALL ScsiPortGetUncachedExtension(PVOID HwDeviceExtension,
                                                  PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                                  ULONG NumberOfBytes) {
  return Active().getUncachedExtension(HwDeviceExtension, ConfigInfo, NumberOfBytes);
}

// Length is a pointer because the port driver reports through it how many bytes from the returned
// address are physically contiguous.
SCSI_PHYSICAL_ADDRESS PELLIX_STDCALL ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension,
                                                                PSCSI_REQUEST_BLOCK Srb,
                                                                PVOID VirtualAddress,
                                                                PULONG Length) {
  return Active().getPhysicalAddress(HwDeviceExtension, Srb, VirtualAddress, Length);
}

PVOID PELLIX_STDCALL ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId,
                                            UCHAR Lun) {
  return Active().getLogicalUnit(HwDeviceExtension, PathId, TargetId, Lun);
}

// The arguments after the extension depend on the notification type, so each case reads exactly
// those its type carries. The calling convention must be cdecl: with a variable argument list only
// the caller knows how much to remove from the stack.
VOID PELLIX_CDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType,
                                       PVOID HwDeviceExtension, ...) {
  PortDriver& port = Active();
  va_list args;
  va_start(args, HwDeviceExtension);
  switch (NotificationType) {
    case RequestComplete:
      // The block is the only extra argument. It is passed on even if null;
      // notifyRequestComplete() deals with a block that is not held.
      port.notifyRequestComplete(HwDeviceExtension, va_arg(args, PSCSI_REQUEST_BLOCK));
      break;
    case NextRequest:
      port.notifyNextRequest(HwDeviceExtension);
      break;
    case NextLuRequest: {
      // Promoted to int through the variadic call.
      auto pathId = static_cast<UCHAR>(va_arg(args, int));
      // Each va_arg takes the next argument, so path, target and unit must be read in this order.
      // Separate statements fix that order; inside the call's argument list the compiler could
      // evaluate them in another one.
      auto targetId = static_cast<UCHAR>(va_arg(args, int));
      auto lun = static_cast<UCHAR>(va_arg(args, int));
      port.notifyNextLuRequest(HwDeviceExtension, pathId, targetId, lun);
      break;
    }
    case ResetDetected:
      port.notifyResetDetected(HwDeviceExtension);
      break;
    case RequestTimerCall: {
      // Routine first, then the delay in microseconds, again in separate statements to keep the
      // order. A delay of 0 cancels the pending timer.
      PHW_TIMER routine = va_arg(args, PHW_TIMER);
      ULONG micros = va_arg(args, ULONG);
      port.notifyTimer(HwDeviceExtension, routine, micros);
      break;
    }
    // No arguments are read here, since their number and types are not known for these
    // notification types.
    default:
      port.notifyOther(HwDeviceExtension, NotificationType);
      break;
  }
  // Each case leaves through break and not return, so va_end is reached for every type, as the
  // language requires after va_start.
  va_end(args);
}

// SrbStatus becomes the status of each request it ends, in place of whatever the driver had stored
// in the block.
VOID PELLIX_STDCALL ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId,
                                            UCHAR Lun, UCHAR SrbStatus) {
  Active().completeRequest(HwDeviceExtension, PathId, TargetId, Lun, SrbStatus);
}

// Adds to the error log only; a driver still has to complete the request itself.
VOID PELLIX_STDCALL ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId,
                                     UCHAR TargetId, UCHAR Lun, ULONG ErrorCode, ULONG UniqueId) {
  Active().logError(HwDeviceExtension, Srb, PathId, TargetId, Lun, ErrorCode, UniqueId);
}

// The port routines of all widths share readPort() and writePort(), with the width in bytes as the
// second argument. The narrower reads cut the common result down to their own type.
UCHAR PELLIX_STDCALL ScsiPortReadPortUchar(PUCHAR Port) {
  return static_cast<UCHAR>(Active().readPort(Port, 1));
}
USHORT PELLIX_STDCALL ScsiPortReadPortUshort(PUSHORT Port) {
  return static_cast<USHORT>(Active().readPort(Port, 2));
}
ULONG PELLIX_STDCALL ScsiPortReadPortUlong(PULONG Port) {
  return Active().readPort(Port, 4);
}
VOID PELLIX_STDCALL ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value) {
  Active().writePort(Port, 1, Value);
}
VOID PELLIX_STDCALL ScsiPortWritePortUshort(PUSHORT Port, USHORT Value) {
  Active().writePort(Port, 2, Value);
}
VOID PELLIX_STDCALL ScsiPortWritePortUlong(PULONG Port, ULONG Value) {
  Active().writePort(Port, 4, Value);
}
// In the buffer routines Count is passed on as given, in units of the stated width and not in
// bytes: a Count of 256 with width 2 covers 512 bytes.
VOID PELLIX_STDCALL ScsiPortReadPortBufferUchar(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
  Active().readPortBuffer(Port, 1, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortReadPortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Active().readPortBuffer(Port, 2, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortReadPortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Active().readPortBuffer(Port, 4, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWritePortBufferUchar(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
  Active().writePortBuffer(Port, 1, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWritePortBufferUshort(PUSHORT Port, PUSHORT Buffer, ULONG Count) {
  Active().writePortBuffer(Port, 2, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWritePortBufferUlong(PULONG Port, PULONG Buffer, ULONG Count) {
  Active().writePortBuffer(Port, 4, Buffer, Count);
}

// Registers are memory-mapped and go through their own functions in the port driver, apart from
// the port routines above. The widths 1, 2 and 4 are passed in the same way.
UCHAR PELLIX_STDCALL ScsiPortReadRegisterUchar(PUCHAR Register) {
  return static_cast<UCHAR>(Active().readRegister(Register, 1));
}
USHORT PELLIX_STDCALL ScsiPortReadRegisterUshort(PUSHORT Register) {
  return static_cast<USHORT>(Active().readRegister(Register, 2));
}
ULONG PELLIX_STDCALL ScsiPortReadRegisterUlong(PULONG Register) {
  return Active().readRegister(Register, 4);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value) {
  Active().writeRegister(Register, 1, Value);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterUshort(PUSHORT Register, USHORT Value) {
  Active().writeRegister(Register, 2, Value);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterUlong(PULONG Register, ULONG Value) {
  Active().writeRegister(Register, 4, Value);
}
// As with the port buffers, Count is in units of the width and is not scaled here.
VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  Active().readRegisterBuffer(Register, 1, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer,
                                                     ULONG Count) {
  Active().readRegisterBuffer(Register, 2, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  Active().readRegisterBuffer(Register, 4, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  Active().writeRegisterBuffer(Register, 1, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer,
                                                      ULONG Count) {
  Active().writeRegisterBuffer(Register, 2, Buffer, Count);
}
VOID PELLIX_STDCALL ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count) {
  Active().writeRegisterBuffer(Register, 4, Buffer, Count);
}

// Delay is in microseconds. It goes to the port driver instead of a host sleep, so that the port
// driver decides how the wait passes.
VOID PELLIX_STDCALL ScsiPortStallExecution(ULONG Delay) {
  Active().stall(Delay);
}

// The destination comes first and the source second, as in memcpy, and Length is in bytes.
VOID PELLIX_STDCALL ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length) {
  Active().moveMemory(WriteBuffer, ReadBuffer, Length);
}

// The port routine is named by its enumeration value and a byte position within it, not by a host
// address, so the port driver decides which code bytes the caller sees.
VOID PELLIX_STDCALL W9xReadPortRoutineCode(W9X_PORT_ROUTINE routine, ULONG offset, PUCHAR bytes,
                                           ULONG count) {
  Active().w9xReadRoutineCode(routine, offset, bytes, count);
}

// Uses the same pair of routine and offset as the read above, here to enter the routine at that
// position with the given register range, buffer and unit count.
VOID PELLIX_STDCALL W9xCallPortRoutineAt(W9X_PORT_ROUTINE routine, ULONG offset,
                                         PVOID registerRange, PVOID buffer, ULONG units) {
  Active().w9xCallRoutineAt(routine, offset, registerRange, buffer, units);
}

// Takes a 16-bit processor port number. The ScsiPort port routines take a pointer instead, such as
// one obtained from ScsiPortGetDeviceBase, so the two kinds of argument must not be mixed.
UCHAR PELLIX_STDCALL ReadProcessorPortByte(USHORT Port) {
  return Active().readProcessorPort(Port);
}

VOID PELLIX_STDCALL WriteProcessorPortByte(USHORT Port, UCHAR Value) {
  Active().writeProcessorPort(Port, Value);
}
