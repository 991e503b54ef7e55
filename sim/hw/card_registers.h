// Register offsets and bits of the Pellix dual-mode ATA PC Card, as the card models implement
// them: the CardBus function (PCI identifiers, the 32-port register block with the controller,
// the bus-master engine and the ATA task file, the 4096-byte memory window with its mirror of
// the configuration header) and the 16-bit PC Card (command block, control block with
// CardControl, data register window). The PRD format is that of the bus-master IDE programming
// model. What each bit does is told in the model headers (cardbus_card.h, bus_master_engine.h,
// pc16_card.h).
#pragma once

#include <cstdint>

namespace pellix::sim::card {

// ---- CardBus function ----
inline constexpr uint16_t kVendorId = 0x1145;
inline constexpr uint16_t kDeviceId = 0x8008;
inline constexpr uint16_t kDeviceModelMask = 0x0FFF;  // low 12 bits of the device identifier
inline constexpr uint16_t kStandardModel = 0x008;     // any other value is a controller variant

// The register block (BAR0, I/O space).
inline constexpr uint32_t kRegisterBlockBytes = 32;
inline constexpr uint32_t kControllerStatus = 0x00;  // read only
inline constexpr uint32_t kInterruptControl = 0x01;
inline constexpr uint32_t kControlRegister = 0x02;
inline constexpr uint32_t kEngineSelect = 0x04;
inline constexpr uint32_t kPrdAddress = 0x08;      // 32 bits
inline constexpr uint32_t kPrdLength = 0x0C;       // 32 bits
inline constexpr uint32_t kTaskFile = 0x10;        // ATA command block, offsets 0x10 to 0x17
inline constexpr uint32_t kData = 0x10;            // data register, 16 or 32 bits
inline constexpr uint32_t kWindowAddress = 0x18;   // 32 bits, read only
inline constexpr uint32_t kEnginePosition = 0x1C;  // read only
inline constexpr uint32_t kEngineControl = 0x1D;
inline constexpr uint32_t kDeviceControl = 0x1E;  // Alternate Status when read
inline constexpr uint32_t kTimingRegister = 0x1F;

// ControllerStatus.
inline constexpr uint8_t kStatusEngineEvent = 0x01;      // the engine has finished its table
inline constexpr uint8_t kStatusEngineError = 0x02;      // the last table ended on a fault
inline constexpr uint8_t kStatusDeviceInterrupt = 0x04;  // the channel's INTRQ is asserted
inline constexpr uint8_t kStatusEngineActive = 0x08;     // started and not yet finished

// InterruptControl: which ControllerStatus bits drive the interrupt output.
inline constexpr uint8_t kInterruptEngineEvent = 0x01;
inline constexpr uint8_t kInterruptDevice = 0x04;
inline constexpr uint8_t kInterruptSources = kInterruptEngineEvent | kInterruptDevice;

// ControlRegister.
inline constexpr uint8_t kControlDataPort = 0x01;  // data register open to the processor/engine PIO

// EngineSelect.
inline constexpr uint8_t kEngineSelectDma = 0x01;    // the engine follows DMARQ (else PIO cycles)
inline constexpr uint8_t kEngineSelectReset = 0x80;  // controller held in reset while set

// EngineControl as written.
inline constexpr uint8_t kEngineEnable = 0x01;       // armed: a start runs the table
inline constexpr uint8_t kEngineToMemory = 0x02;     // direction: device to memory
inline constexpr uint8_t kEngineEventEnable = 0x04;  // post the event when the table is done
inline constexpr uint8_t kEngineStart = 0x08;        // start; stays set until software clears it
inline constexpr uint8_t kEngineWaitStates = 0xF0;   // bus wait states, kept as written
// EngineControl as read: bits 0, 1, 3 and 7 to 4 as written, bit 2 the busy flag.
inline constexpr uint8_t kEngineBusy = 0x04;  // a segment is being moved right now

// PRD entry: dword 0 the physical address, dword 1 the byte count (bits 30:0, 1 to 64 KiB) and
// the end-of-table flag (bit 31).
inline constexpr uint32_t kPrdEntryBytes = 8;
inline constexpr uint32_t kPrdCountMask = 0x7FFFFFFF;
inline constexpr uint32_t kPrdEndOfTable = 0x80000000u;
inline constexpr uint32_t kPrdMaxSegment = 0x10000;

// The memory window (BAR1).
inline constexpr uint32_t kWindowBytes = 4096;
inline constexpr uint32_t kWindowConfigMirror = 0x800;  // offsets 0x800..0x8FF: config header
inline constexpr uint32_t kWindowConfigMirrorBytes = 256;

// What the card writes to the channel's Device Control when it lets go of the channel's reset
// line: SRST and nIEN clear, bit 3 set as hosts write it.
inline constexpr uint8_t kChannelResetReleased = 0x08;

// ---- 16-bit PC Card ----
inline constexpr uint32_t kCommandBlockPorts = 8;
inline constexpr uint32_t kControlBlockPorts = 2;
inline constexpr uint32_t kAltStatus = 0x00;    // control block: Alternate Status / Device Control
inline constexpr uint32_t kCardControl = 0x01;  // control block: CardControl

// CardControl as written. With bit 7 clear the value selects the data path; with bit 7 set it
// is a card command.
inline constexpr uint8_t kCardDataPath = 0x01;      // data register reachable
inline constexpr uint8_t kCardPort32 = 0x08;        // the data port takes 32-bit accesses
inline constexpr uint8_t kCardWindow = 0x10;        // the data register is in the memory window
inline constexpr uint8_t kCardCommand = 0x80;       // bits 6 to 0 are a command
inline constexpr uint8_t kCardStatusSelect = 0x40;  // command: reads return the card status
inline constexpr uint8_t kCardReset = 0x20;         // command: card and channel held in reset
// CardControl as read after a status select.
inline constexpr uint8_t kCardInterruptPending = 0x10;

// The data-path values.
inline constexpr uint8_t kPathPort16 = kCardDataPath;
inline constexpr uint8_t kPathPort32 = kCardDataPath | kCardPort32;
inline constexpr uint8_t kPathWindow = kCardDataPath | kCardWindow;

}  // namespace pellix::sim::card
