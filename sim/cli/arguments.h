// The command line of a pellixsim run: which build, which devices, which requests in which order.
// Parsing checks everything it can without touching a file; a mistake is reported as one line.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/bench/driver_build.h"
#include "sim/hw/ata_disk.h"
#include "sim/hw/atapi_device.h"

namespace pellix::cli {

enum class DeviceKind : uint8_t {
  None,
  ImageDisk,   // ATA disk on an image file
  MemoryDisk,  // ATA disk in host memory
  Cdrom,       // ATAPI CD-ROM, with an ISO image or an empty tray
  Tape,        // ATAPI tape drive
};

// A fault of a device and when it takes hold.
enum class FaultKind : uint8_t {
  BadBlocks,          // `first`, `count`: uncorrectable (or, with `idNotFound`, IDNF) blocks
  AbortCommand,       // the ATA command `code` is aborted
  AbortPacket,        // the packet opcode `code` is answered with ABORTED COMMAND
  StayBusy,           // BSY stays set
  WriteNeverDrq,      // data-out commands never raise DRQ
  DrqStuck,           // DRQ stays set
  NoMedium,           // the removable medium is absent
  MediumChanged,      // reported once by the next medium access
  IdentifyDelay,      // IDENTIFY raises DRQ only `delay` microseconds late
  IdentifyNeverDrq,   // IDENTIFY never raises DRQ
  NoInterrupt,        // INTRQ is never asserted
  PacketNeverDrq,     // PACKET never asks for its packet
  BusyShowsStatus,    // every command block register reads as Status while BSY is set
  CommandError,       // the ATA command `code` ends at once with ERR and the Error value `error`
  PacketSense,        // the packet opcode `code` ends with CHECK CONDITION and `key`/`asc`/`ascq`
  StatusReasonDelay,  // a packet command's interrupt reason shows the status phase `delay` late
};
// The kinds that act on one ATA command, which they must name.
constexpr bool NamesAtaCommand(FaultKind kind) {
  return kind == FaultKind::AbortCommand || kind == FaultKind::CommandError;
}
enum class FaultTrigger : uint8_t {
  Always,     // from power-on
  AtTime,     // from the virtual time `when` (microseconds)
  AtCommand,  // from the `when`-th command the device takes (counted from 1)
  AtBlocks,   // from the first command that addresses a block of [`when`, `when` + `blocks`)
};
struct FaultChoice {
  FaultKind kind = FaultKind::StayBusy;
  FaultTrigger trigger = FaultTrigger::Always;
  uint64_t when = 0;
  uint64_t blocks = 0;  // AtBlocks
  uint64_t first = 0;   // BadBlocks
  uint64_t count = 1;
  bool idNotFound = false;
  uint8_t code = 0;      // AbortCommand, AbortPacket, CommandError, PacketSense
  uint8_t error = 0x04;  // CommandError: the Error register (ABRT unless given)
  uint8_t key = 0;       // PacketSense: sense key, additional sense code and qualifier
  uint8_t asc = 0;
  uint8_t ascq = 0;
  sim::Micros delay = 0;  // IdentifyDelay, StatusReasonDelay
};

struct DeviceChoice {
  DeviceKind kind = DeviceKind::None;
  std::string path;    // image file (ImageDisk; Cdrom with a disc)
  uint64_t bytes = 0;  // MemoryDisk
  bool readOnly = false;
  bool removable = false;
  bool chsOnly = false;      // no LBA addressing
  bool builtInDisc = false;  // Cdrom: the bench's own small data disc (the demo's)
  // Details a machine file can give. Disks: identification, geometry (chosen from the size
  // unless `geometryGiven`) and the LBA sector count of words 60-61 (the size, or with a geometry
  // given the CHS product, unless `lbaSectorsGiven`); packet devices: identification (the kind's
  // own when absent). Both: IDENTIFY words fixed by number, timing and faults.
  sim::AtaDiskConfig disk;
  bool geometryGiven = false;
  bool lbaSectorsGiven = false;
  std::optional<sim::AtapiConfig> atapi;
  sim::AtaTiming timing;
  std::vector<FaultChoice> faults;
  // Bytes of a block as READ(10) and WRITE(10) count them; 0 for a device without blocks.
  uint32_t blockBytes() const;
};

enum class RequestKind : uint8_t {
  Inquiry,
  Capacity,
  ModeSense,
  TestUnitReady,
  RequestSense,  // REQUEST SENSE: the sense data of the target's last failure
  ModeSelect,    // MODE SELECT(6) of a parameter list made of `data`
  Read,
  Write,
  Verify,
  Check,     // write a pattern, read it back, compare, put the old data back
  Cdb,       // any command descriptor block, with the request block's fields as given
  Abort,     // SRB_FUNCTION_ABORT_COMMAND
  ResetBus,  // SRB_FUNCTION_RESET_BUS
  Wait,      // idle virtual time: `count` microseconds of the machine running on its own
  // Machine events.
  RemoveCard,  // the card is pulled out: every access reads all ones from then on
  InsertCard,  // the card is put back (the system starts it again where it does that)
  RemoveDisc,  // the target's CD-ROM loses its disc
  InsertDisc,  // the target's CD-ROM gets the disc `file` (unit attention follows)
  Fault,       // the target's device takes the fault `fault` now
  // Plug and Play and power entries of the adapter.
  Stop,          // the port driver's Plug and Play stop (HwAdapterControl, Windows NT builds)
  Restart,       // and its restart
  AdapterState,  // HwAdapterState: `saveState` true for "save", false for "restore"
  // A check of what the request before it gave; the run's exit status says whether all held.
  Expect,
};

enum class ExpectKind : uint8_t {
  Status,      // the SRB status: by name (its base status) or as a number (the whole byte)
  ScsiStatus,  // the SCSI status byte
  Sense,       // sense key, and optionally ASC and ASCQ, of valid autosense data
  Data,        // reply bytes at an offset
  Trace,       // a line of the trace since the request began holds a text
  Register,    // a register access since the request began: address, direction, value
};

// The data phase of a `cdb` request.
enum class DataPhase : uint8_t {
  None,
  In,   // the device sends `length` bytes
  Out,  // the device takes `length` bytes
};

// The command-line word of a request ("inquiry", "test-unit-ready" ...).
const char* RequestWord(RequestKind kind);
// Requests that name a block address and count.
bool Addressed(RequestKind kind);

struct RequestStep {
  RequestKind kind = RequestKind::Inquiry;
  uint8_t card = 0;  // the card whose adapter takes it (0, or 1 in a two-card machine)
  uint8_t target = 0;
  uint32_t lba = 0;
  uint32_t count = 0;
  uint8_t page = sim::ScsiRequest::kModeSenseAllPages;
  std::string file;   // Read, Cdb in: where the data goes; Write, Cdb out: where it comes from
  uint32_t seed = 1;  // Write without a file, Check: the pattern
  // Cdb: the command bytes, the data buffer and the request block's fields apart from the CDB.
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> data;  // ModeSelect: the parameter list the CDB sends
  DataPhase phase = DataPhase::None;
  uint32_t length = 0;         // of the data buffer, the request's DataTransferLength
  bool lengthGiven = false;    // Cdb out from a file: `length` was given (else the file's size)
  std::optional<ULONG> flags;  // SrbFlags as given; absent: those of the data phase
  uint8_t lun = 0;
  std::optional<ULONG> timeOut;  // TimeOutValue in seconds; absent: the class driver's default
  FaultChoice fault;             // Fault
  bool saveState = false;        // AdapterState
  // Expect.
  ExpectKind expect = ExpectKind::Status;
  std::string expectText;            // Status by name, Trace
  std::optional<uint64_t> expected;  // Status as a number, ScsiStatus
  std::vector<uint8_t> expectBytes;  // Sense: key, ASC, ASCQ (one to three); Data: the bytes
  uint64_t expectOffset = 0;         // Data
  // Register: the register by name ("command") or its address, the direction, the value under a
  // mask, and whether such an access must be absent.
  std::string expectRegister;
  uint32_t expectAddress = 0;
  bool expectWrite = true;
  bool expectAbsent = false;
  uint32_t expectMask = 0xFFFFFFFF;
  std::string source;  // "script.txt:12" for a step read from a script; empty on the command line
};

// Whether the request's file receives data (true) or provides it (false); only meaningful when
// the request names a file.
bool WritesFile(const RequestStep& r);

// The second card of a two-card machine ([card1] of a machine file): its card in the build's
// mode, its removal and insertion times, and its devices.
struct SecondCardChoice {
  sim::SecondCardSetup setup;  // the socket is the one the first card leaves free
  DeviceChoice devices[2];
};

// The machine around the card: what a machine file describes beyond the devices.
struct MachineChoice {
  sim::ResetVector resetVector = sim::ResetVector::PcAt;
  sim::EmptyPosition emptyPosition = sim::EmptyPosition::Floating;
  std::optional<sim::Micros> cardRemovedAt;
  std::optional<sim::Micros> cardInsertedAt;
  bool interruptReachesHost = true;
  sim::CardBusCardConfig card;  // the CardBus builds
  sim::PciIds bridge = sim::kGenericCardBusBridge;
  sim::PciLocation bridgeAt{0, 0x0A, 0};
  std::vector<sim::PlacedPciFunction> pciFunctions;
  sim::Pc16CardConfig pc16;  // the 16-bit builds (the window from `pc16Window`)
  // The machine file's first table of a card in one bus mode: "card", "bridge" or "card1.card"
  // (CardBus), "pc16" or "card1.pc16" (16-bit); empty when the file gave none.
  std::string cardBusTable;
  std::string pc16Table;
  // The bytes at the reset vector as given, over those of `resetVector`.
  std::optional<std::array<uint8_t, sim::kResetVectorBytes>> resetVectorBytes;
  // The systems' records of the machine, as BenchSetup names them.
  bool enumPciKey = true;
  bool bridgeInEnumPci = true;
  std::vector<std::string> enumPci;
  bool pnpStart = false;
  std::optional<std::string> w9xBridgeKey;
  std::optional<std::string> w9xDriverKey = std::string(sim::kW9xDefaultDriverKey);
  std::optional<uint32_t> pc16Window;
  bool w9xWindowAllocated = true;
  bool w9xPortCopyLoops = true;
  int cardSocket = 0;
  // The port driver's placement of request buffers and its extensions.
  sim::PagePlacement placement = sim::PagePlacement::Contiguous;
  uint32_t srbExtensionMisalign = 0;
  uint32_t uncachedMisalign = 0;
  uint32_t dataMisalign = 0;
  bool grantUncachedExtension = true;
  std::optional<SecondCardChoice> secondCard;
  // Keys and values added to the build's registry ([system] registry), and the machine file
  // that gave them (for messages).
  std::string registry;
  std::string registrySource;
};

struct Plan {
  const sim::DriverBuild* build = nullptr;
  std::optional<sim::NtVersion> ntVersion;
  std::optional<std::string> options;
  MachineChoice machine;
  DeviceChoice devices[2];
  std::vector<RequestStep> requests;
  // The device at `target` of the card (card 1 only in a two-card machine).
  const DeviceChoice& device(uint8_t card, uint8_t target) const {
    return card == 0 ? devices[target & 1] : machine.secondCard->devices[target & 1];
  }
  bool trace = false;
  bool hex = false;            // every reply's bytes in hex, besides its summary
  bool dumpMachine = false;    // print the machine as a machine file instead of running it
  bool printRegistry = false;  // after the run: the registry of the build's system, listed
  bool printConfig = false;    // after HwFindAdapter: the configuration it returned
  // The registry's file: read before the run when it exists, written after a run that
  // succeeded (empty: none).
  std::string registryFile;
  // The printed trace: only these kinds and addresses (all when both are empty), and runs of the
  // same access (a status poll) folded into one line with a count.
  std::vector<sim::TraceKind> traceKinds;
  std::vector<uint32_t> traceAddresses;
  bool traceFold = false;
  bool recordTrace = false;  // the trace is recorded (for --trace, or an `expect trace`)
  sim::Micros requestLimit = sim::Bench::kRequestLimit;
  std::string vcdFile;  // the waveform's file (none when empty)
  // The files of the command line that the run reads, named as given: the machine file and the
  // script. No output of the run may take the place of one.
  std::string machineFile;
  std::string scriptFile;
  sim::Micros entryLimit = sim::Bench::kEntryLimit;  // one driver entry, before it counts as stuck
};

// Largest transfer one read, write, verify or check may name.
inline constexpr uint64_t kMaxTransferBytes = 1ull << 30;
// Largest data buffer of a `cdb` request.
inline constexpr uint64_t kMaxCdbDataBytes = 16ull << 20;
// Longest command descriptor block of a request block.
inline constexpr size_t kMaxCdbBytes = 16;
// Largest built-in memory disk.
inline constexpr uint64_t kMaxMemoryDiskBytes = 128ull << 30;
inline constexpr char kMemorySizeRange[] = "512 bytes to 128G";  // of a memory disk's size

struct ParseResult {
  std::optional<Plan> plan;
  std::string error;        // one line, without the program name, when `plan` is absent
  bool help = false;        // -h or --help: show UsageText() and do nothing else
  bool completion = false;  // --completion-script: show CompletionScript(), nothing else
};

// The usage screen: the options, then the devices, requests and exit statuses.
std::string UsageText();

// A bash completion script for pellixsim, made from the program's own options, request words,
// builds, device kinds, fault kinds, expectations and register names.
std::string CompletionScript();

// The script word of an expectation ("status", "scsi-status" ...).
const char* ExpectWord(ExpectKind kind);

// Parses the arguments of a run (everything after the program name). A request list of one
// argument that is "-" or names a file is a scenario script: its lines are requests, machine
// events and expectations in the same words, read from the file (or standard input).
ParseResult ParseArguments(const std::vector<std::string>& args);

// The requests of a scenario script held in `text` (`name` stands for the script in messages), on
// the default machine: the same reading as a script named on the command line.
ParseResult ParseScriptText(std::string_view text, const std::string& name);

// The machine of a run described by options alone (`--machine`, `--build`, `--nt`, `--options`,
// `--dev0`, `--dev1`, `--limit`, in the same words as ParseArguments), without requests: how a
// program that serves the machine's devices reads its settings.
ParseResult ParseMachineOptions(const std::vector<std::string>& args);

// The words of one script line: split at blanks, "double quotes" keep blanks (a backslash inside
// them takes the next character as it is), '#' outside quotes starts a comment. False, with
// `error`, on an unclosed quote.
bool SplitScriptLine(std::string_view line, std::vector<std::string>* words, std::string* error);

// How a number on the command line read: every number is unsigned decimal or 0x-hexadecimal,
// digits only (no sign, no spaces), taking the whole argument.
enum class NumberRead : uint8_t {
  Ok,
  NotANumber,
  OutOfRange,  // digits, but above the largest value allowed (or beyond 64 bits)
};
NumberRead ReadNumber(std::string_view text, uint64_t max, uint64_t* value);

// "8M", "512K", "1G", "4096": bytes, a number as above with an optional unit, at most `max`.
NumberRead ReadSize(std::string_view text, uint64_t max, uint64_t* bytes);

// How a number past its range is reported, after what it is for: "VALUE is out of range (RANGE)",
// the value as it was written (quoted when it is text: "\"16\" is out of range (0 to 15)").
// RangeText(0, 15) is "0 to 15".
std::string OutOfRange(std::string_view value, std::string_view range);
std::string RangeText(uint64_t low, uint64_t high);

// `text` with backslash, double quote and control characters written as C escapes (a\nb), so
// that a message quoting it stays on one line; Quoted() adds the double quotes.
std::string Escaped(std::string_view text);
std::string Quoted(std::string_view text);

// A whole file's bytes (a machine file, a registry file). `openError` is the errno of an open
// that failed, `readError` that of a read that failed (a directory opens but does not read).
// Reading stops past kTextFileLimit bytes with `tooLarge` set and readError EFBIG: no text the
// bench reads comes near it, and an endless source (/dev/zero, a pipe that never ends) must not
// take all memory.
inline constexpr size_t kTextFileLimit = size_t{16} << 20;
inline constexpr const char* kTextFileLimitText = "16 MiB";
struct WholeFile {
  std::string text;
  int openError = 0;
  int readError = 0;
  bool tooLarge = false;
  bool ok() const { return openError == 0 && readError == 0; }
};
// `untilNul`: no further than the 64 KiB piece that holds the first NUL byte (no text holds one).
WholeFile ReadWholeFile(const std::string& path, bool untilNul = false);
// The rest of an open stream (standard input), into `file`, as ReadWholeFile reads.
void ReadStream(std::FILE* in, WholeFile* file, bool untilNul = false);

// The card's registers by name ("command", "device-control", "engine-control" ...), as
// `expect register` takes them: their I/O address in a CardBus build (the register block at
// `registerBase`) or a 16-bit build (the command block at `registerBase`, the control block at
// `controlBase`); absent for a name the build's card does not have.
bool RegisterNamed(std::string_view name);
std::string RegisterNames();
std::optional<uint32_t> RegisterAddress(std::string_view name, bool cardBus, uint32_t registerBase,
                                        uint32_t controlBase);

// A device as the command line names it ("mem:8M", "disk:FILE,ro", "cdrom:FILE", "tape" ...).
std::optional<DeviceChoice> ParseDevice(const std::string& text, std::string* error);

}  // namespace pellix::cli
