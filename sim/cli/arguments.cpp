/*
 * Turns a command line, a scenario script or a set of machine options into a Plan, or into one
 * error text. CLI11 takes the options it knows and leaves the other words in their order; a Parser
 * then walks those words, or the lines of a script, and appends one RequestStep per request. The
 * machine file is loaded before the other options are applied, so that they override it, and the
 * checks that need the finished machine come last. The first mistake is the one kept, and later
 * steps test for it before they use the plan. Small tables of names serve the parsing, the error
 * texts and the bash completion script.
 */
#include "sim/cli/arguments.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "platform/scsi_codes.h"
#include "sim/bench/builds.h"
#include "sim/bench/scsi_request.h"
#include "sim/cli/machine_file.h"
#include "sim/hw/ata_registers.h"
#include "sim/hw/atapi_cdrom.h"
#include "sim/hw/card_registers.h"

namespace pellix::cli {
namespace {

// Pairs a request kind with its word. The table is searched both ways: RequestNamed goes from word
// to kind while parsing, RequestWord from kind to word for messages.
struct RequestName {
  RequestKind kind;
  const char* word;
};
// A kind without a row here can't be typed, and RequestWord shows it as "?". The completion script
// lists its request words from this table as well, so a new row appears there by itself; the alias
// "tur" is not a row and is added in both places by hand.
constexpr RequestName kRequestNames[] = {
    {RequestKind::Inquiry, "inquiry"},
    {RequestKind::Capacity, "capacity"},
    {RequestKind::ModeSense, "mode-sense"},
    {RequestKind::TestUnitReady, "test-unit-ready"},
    {RequestKind::RequestSense, "request-sense"},
    {RequestKind::ModeSelect, "mode-select"},
    {RequestKind::Read, "read"},
    {RequestKind::Write, "write"},
    {RequestKind::Verify, "verify"},
    {RequestKind::Check, "check"},
    {RequestKind::Cdb, "cdb"},
    {RequestKind::Abort, "abort"},
    {RequestKind::ResetBus, "reset-bus"},
    {RequestKind::Wait, "wait"},
    {RequestKind::RemoveCard, "remove-card"},
    {RequestKind::InsertCard, "insert-card"},
    {RequestKind::RemoveDisc, "remove-disc"},
    {RequestKind::InsertDisc, "insert-disc"},
    {RequestKind::Fault, "fault"},
    {RequestKind::Expect, "expect"},
    {RequestKind::Stop, "stop"},
    {RequestKind::Restart, "restart"},
    {RequestKind::AdapterState, "adapter-state"},
};

// Used for showing a check's kind and for the completion list. Parser::expect() compares the words
// itself, so a new kind of check needs a row here and a branch there.
constexpr std::pair<ExpectKind, const char*> kExpectNames[] = {
    {ExpectKind::Status, "status"}, {ExpectKind::ScsiStatus, "scsi-status"},
    {ExpectKind::Sense, "sense"},   {ExpectKind::Data, "data"},
    {ExpectKind::Trace, "trace"},   {ExpectKind::Register, "register"},
};

// The words of --trace-only and the trace entries each stands for.
struct TraceItem {
  // A word that stands for one kind holds it twice, as "events" does; option() compares the two
  // entries and then adds the kind once.
  const char* word;
  sim::TraceKind kinds[2];
};
constexpr TraceItem kTraceItems[] = {
    {"io", {sim::TraceKind::IoRead, sim::TraceKind::IoWrite}},
    {"mem", {sim::TraceKind::MemRead, sim::TraceKind::MemWrite}},
    {"dma", {sim::TraceKind::DmaRead, sim::TraceKind::DmaWrite}},
    {"pci", {sim::TraceKind::PciRead, sim::TraceKind::PciWrite}},
    {"events", {sim::TraceKind::Event, sim::TraceKind::Event}},
};

// The card's registers: offset in the CardBus register block, and block and offset in the
// 16-bit card's ports (kNone where the card has no such register).
constexpr int kNone = -1;
// Selects the base that RegisterAddress adds the 16-bit offset to: registerBase for the command
// block, controlBase for the control block.
enum Pc16Block : int { kCommandBlock, kControlBlock };
// One name with its place in either bus mode. Two names may share a place, as "error" and
// "features" do at task file offset 1: they give the same address, and the words read or written
// in the check tell the accesses apart.
struct NamedRegister {
  const char* name;
  int cardBus;
  int pc16Block;
  int pc16;
};
// Example: "status" is registerBase + kTaskFile + 7 on a CardBus card and registerBase + 7 on a
// 16-bit one. "card-control" has kNone for CardBus, so RegisterAddress finds no address for it
// there.
constexpr NamedRegister kRegisters[] = {
    {"controller-status", sim::card::kControllerStatus, kNone, kNone},
    {"interrupt-control", sim::card::kInterruptControl, kNone, kNone},
    {"control", sim::card::kControlRegister, kNone, kNone},
    {"engine-select", sim::card::kEngineSelect, kNone, kNone},
    {"prd-address", sim::card::kPrdAddress, kNone, kNone},
    {"prd-length", sim::card::kPrdLength, kNone, kNone},
    {"data", sim::card::kTaskFile + 0, kCommandBlock, 0},
    {"error", sim::card::kTaskFile + 1, kCommandBlock, 1},
    {"features", sim::card::kTaskFile + 1, kCommandBlock, 1},
    {"count", sim::card::kTaskFile + 2, kCommandBlock, 2},
    {"sector", sim::card::kTaskFile + 3, kCommandBlock, 3},
    {"cylinder-low", sim::card::kTaskFile + 4, kCommandBlock, 4},
    {"cylinder-high", sim::card::kTaskFile + 5, kCommandBlock, 5},
    {"device", sim::card::kTaskFile + 6, kCommandBlock, 6},
    {"status", sim::card::kTaskFile + 7, kCommandBlock, 7},
    {"command", sim::card::kTaskFile + 7, kCommandBlock, 7},
    {"window-address", sim::card::kWindowAddress, kNone, kNone},
    {"engine-position", sim::card::kEnginePosition, kNone, kNone},
    {"engine-control", sim::card::kEngineControl, kNone, kNone},
    {"alt-status", sim::card::kDeviceControl, kControlBlock, sim::card::kAltStatus},
    {"device-control", sim::card::kDeviceControl, kControlBlock, sim::card::kAltStatus},
    {"card-control", kNone, kControlBlock, sim::card::kCardControl},
    {"timing", sim::card::kTimingRegister, kNone, kNone},
};

// An argument of CDB bytes: pairs of hexadecimal digits without a prefix, in groups separated by
// spaces ("28", "2800", "28 00 00").
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
  // Bytes gather here and reach *bytes only when the whole argument reads. Callers loop over
  // arguments until this returns false, so a word that starts like hex but is something else must
  // leave nothing behind from its first digits.
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    std::string_view group = text.substr(at, end == std::string_view::npos ? end : end - at);
    // Two spaces in a row, or one at the start, give an empty group and are refused, as is an odd
    // count of digits such as "280". One space at the end passes, because the loop stops before it
    // looks for another group.
    if (group.empty() || group.size() % 2 != 0) {
      return false;
    }
    for (size_t i = 0; i < group.size(); i += 2) {
      uint64_t value = 0;
      // Putting "0x" before the pair makes ReadNumber take hexadecimal digits. A prefix in the
      // argument itself fails here: "0x28" splits into "0x" and "28", and "0x0x" is no number.
      if (ReadNumber("0x" + std::string(group.substr(i, 2)), 0xFF, &value) != NumberRead::Ok) {
        return false;
      }
      out.push_back(static_cast<uint8_t>(value));
    }
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  // An empty argument holds no byte; returning false ends the caller's loop over byte arguments.
  if (out.empty()) {
    return false;
  }
  bytes->insert(bytes->end(), out.begin(), out.end());
  return true;
}

// The alias "tur" is tested apart from the table, so the request is still shown under its full
// word. ParseArguments also calls this to tell a request word from the name of a script.
std::optional<RequestKind> RequestNamed(const std::string& word) {
  if (word == "tur") {
    return RequestKind::TestUnitReady;
  }
  for (const RequestName& n : kRequestNames) {
    if (word == n.word) {
      return n.kind;
    }
  }
  return std::nullopt;
}

// A name of a base SRB status, as the report shows it ("SRB_STATUS_SELECTION_TIMEOUT").
bool IsSrbStatusName(const std::string& name) {
  // Compares the name with that of each status up to what SRB_STATUS leaves of FFh, the flag bits
  // being no part of a base status.
  for (unsigned status = 0; status <= SRB_STATUS(0xFF); ++status) {
    if (sim::SrbStatusName(static_cast<UCHAR>(status)) == name) {
      return true;
    }
  }
  return false;
}

// Reads the arguments one after the other; every mistake ends the parse with its line.
class Parser {
 public:
  // Where the requests that follow go: `--card` and `--target` choose it.
  struct Cursor {
    uint8_t card = 0;
    uint8_t target = 0;
    // The last `--card` or `--target` as written ("--target 1"), until a request follows it,
    // and the script line it stands on.
    std::string unused;
    // Empty while the choice comes from the command line or from the script line being read.
    // option() clears it with each new choice, and readScript() fills it in after the line, so a
    // message points to the line of the latest choice.
    std::string unusedWhere;
  };

  // `script`: the name of the scenario script that holds the requests (none: `args` hold them);
  // `scriptText`: its text, when it is not to be read from that file.
  explicit Parser(const std::vector<std::string>& args, const std::string* script = nullptr,
                  const std::string_view* scriptText = nullptr)
      : args_(args), script_(script), scriptText_(scriptText) {}

  // The request list: requests in order, with `--target` choices between them. "--" ends the
  // options: every word after it is a request or one of a request's words.
  bool requestsOf(Plan& plan, Cursor& target) {
    while (!failed() && more()) {
      std::string word = next();
      // Just the first "--" is swallowed. Once operands_ is set, a second one is handed to
      // request() as an ordinary word and refused there as unknown.
      if (!operands_ && word == "--") {
        operands_ = true;
        continue;
      }
      // A lone "-" is not treated as an option because of the size test, and goes on to request().
      if (!operands_ && word.rfind("-", 0) == 0 && word.size() > 1) {
        size_t equals = word.find('=');
        bool joined = equals != std::string::npos;
        std::string name = joined ? word.substr(0, equals) : word;
        // The global options of a command line were taken out by CLI11 before, so a dashed word
        // left here is one of these two or a mistake. The same holds within a script line, where a
        // global option such as --build is reported as unknown.
        if (name != "--target" && name != "--card") {
          fail("unknown option " + Escaped(name));
          break;
        }
        std::string value;
        if (joined) {
          // "--target=1" gives the value "1"; "--target=" gives an empty one, which option()
          // refuses as not being 0 or 1.
          value = word.substr(equals + 1);
        } else if (!more()) {
          fail(name + " needs a value");
          break;
        } else {
          value = next();
        }
        option(plan, name, value, target);
        continue;
      }
      // Cleared before the request is read: from here on the last --target or --card has something
      // it applies to, and run() won't complain about it.
      target.unused.clear();
      request(plan, word, target);
    }
    return !failed();
  }

  // The global options as CLI11 read them, then the requests in order with the `--target`
  // choices between them.
  ParseResult run(const std::vector<std::pair<std::string, std::string>>& options, bool trace,
                  bool hex, bool dump, bool requestsWanted = true) {
    Plan plan;
    // These defaults are what the help text calls nt_cardbus and mem:8M, so the two have to change
    // together. They are set before the machine file is loaded, which may replace them.
    plan.build = &sim::kNtCardBus;
    plan.devices[0].kind = DeviceKind::MemoryDisk;
    plan.devices[0].bytes = kDefaultDiskBytes;
    plan.trace = trace;
    plan.hex = hex;
    plan.dumpMachine = dump;
    Cursor target;
    const std::string* machineFile = nullptr;
    // A pass of its own for --machine: LoadMachineFile writes into the plan, and had it run after
    // another option it could overwrite what the user asked for. The other options follow in the
    // second loop.
    for (const auto& [name, value] : options) {
      if (name == "--machine") {
        if (value.empty()) {
          return fail("--machine needs a file name");
        }
        std::string error;
        if (!LoadMachineFile(value, plan, &error)) {
          return fail(error);
        }
        machineFile = &value;
        plan.machineFile = value;
      }
    }
    bool ntGiven = false;
    bool buildGiven = false;
    for (const auto& [name, value] : options) {
      // option() reports through fail() and returns nothing, so the error is looked up before each
      // further option. An unknown --build leaves plan.build null, which is why the checks below
      // test failed() before they look at the build.
      if (!failed() && name != "--machine") {
        option(plan, name, value, target);
        ntGiven = ntGiven || name == "--nt";
        buildGiven = buildGiven || name == "--build";
      }
    }
    // A version that --nt did not give came from the machine file, so machineFile is set whenever
    // the message below uses it. With --build given the version is dropped; without it, the file
    // contradicts itself and is refused.
    if (!failed() && plan.ntVersion && !plan.build->hostNt && !ntGiven) {
      // The machine file's NT version: it has no system to apply to once --build names a
      // Windows 9x build in place of the file's.
      if (!buildGiven) {
        return fail("machine file " + Quoted(*machineFile) +
                    ": nt_version applies to the Windows NT builds only, not to " +
                    plan.build->name);
      }
      plan.ntVersion.reset();
    }
    // Likewise a card table of the other bus mode: --build takes the file's machine to a build
    // that has no such card; the file's own build refuses it.
    const std::string* otherMode = failed() || buildGiven ? nullptr
                                   : plan.build->cardBus  ? &plan.machine.pc16Table
                                                          : &plan.machine.cardBusTable;
    // otherMode points to the table name of the bus mode the build does not have: pc16Table for a
    // CardBus build, cardBusTable for a 16-bit one. A name that is not empty means the machine
    // file described such a card.
    if (otherMode != nullptr && !otherMode->empty()) {
      return fail("machine file " + Quoted(*machineFile) + ": [" + *otherMode +
                  "] applies to the " + (plan.build->cardBus ? "16-bit" : "CardBus") +
                  " builds only, not to " + plan.build->name);
    }
    // Waits until --build has been applied, since the build decides whether the text is read as a
    // Windows NT or a Windows 9x registry.
    if (!failed() && !plan.machine.registry.empty()) {
      checkRegistryText(plan);
    }
    if (script_ != nullptr) {
      // A script from standard input leaves scriptFile as it was, as there is no file to name.
      if (*script_ != "-") {
        plan.scriptFile = *script_;
      }
      readScript(plan, target);
    } else {
      // The result can be ignored: a mistake is also in error_, which is tested just below for
      // both ways of reading requests.
      requestsOf(plan, target);
    }
    if (failed()) {
      return {std::nullopt, error_};
    }
    // Tested before the checks for an empty request list, so "pellixsim --target 1" gets this more
    // exact message. It is passed over when no requests are expected, as for machine options alone
    // or a dump of the machine.
    if (!target.unused.empty() && requestsWanted && !plan.dumpMachine) {
      // Only these two options apply to what follows them: at the end they would choose
      // nothing, and the requests before them would go where the user did not mean.
      return fail((target.unusedWhere.empty() ? "" : target.unusedWhere + ": ") + target.unused +
                  " has no request after it (it chooses for the requests that follow it: "
                  "pellixsim " +
                  target.unused + " inquiry)");
    }
    // "expect trace" and "expect register" look into the recorded trace, so they turn on recording
    // through traceWanted_ without turning on printing, which plan.trace governs.
    plan.recordTrace = plan.recordTrace || plan.trace || traceWanted_;
    if (plan.requests.empty() && !plan.dumpMachine && requestsWanted && script_ != nullptr) {
      return fail("the script " + Quoted(*script_ == "-" ? "standard input" : *script_) +
                  " holds no request");
    }
    if (plan.requests.empty() && !plan.dumpMachine && requestsWanted) {
      return fail("no request given (try: pellixsim inquiry capacity)");
    }
    // A version still present with a Windows 9x build was given by --nt, because one from the
    // machine file has been refused or dropped above.
    if (plan.ntVersion && !plan.build->hostNt) {
      return fail(std::string("--nt applies to the Windows NT builds only, not to ") +
                  plan.build->name);
    }
    // These checks wait for the complete plan: they need the devices and the second card, which
    // the options and the machine file settle together.
    for (const RequestStep& r : plan.requests) {
      if (r.card != 0 && !plan.machine.secondCard) {
        return fail(std::string(RequestWord(r.kind)) +
                    " names card 1, but the machine has one card (a machine file's [card1] "
                    "describes the second)");
      }
      // What follows concerns requests with a block address and count. Those have target 0 or 1
      // from the cursor; a target up to 255 can come only from the cdb request, which is not among
      // them.
      if (!Addressed(r.kind)) {
        continue;
      }
      const DeviceChoice& device = plan.device(r.card, r.target);
      if (device.kind == DeviceKind::Tape) {
        return fail("target " + std::to_string(r.target) +
                    " is a tape: read, write, verify and check need a block device");
      }
      uint32_t block = device.blockBytes();
      // An empty position has a block size of 0 and is measured with 512 bytes instead. The
      // product is taken in 64 bits: 8388608 blocks of 512 bytes make 4294967296, which would wrap
      // to 0 in 32 bits and pass the limit.
      if (static_cast<uint64_t>(r.count) * (block ? block : 512) > kMaxTransferBytes) {
        return fail("a transfer of " + std::to_string(r.count) +
                    " blocks is larger than the bench's limit of 1 GiB");
      }
    }
    return {std::move(plan), {}};
  }

 private:
  // 8 MiB, the size that the help text gives for --dev0.
  static constexpr uint64_t kDefaultDiskBytes = 8u << 20;
  // The error text in option() spells out 3600 as well and has to follow a change here.
  static constexpr uint64_t kMaxLimitSeconds = 3600;
  // 3,600,000,000 is below 4,294,967,296, so a wait fits the 32-bit count field of a RequestStep,
  // where request() stores it. A higher limit would have to respect that.
  static constexpr uint64_t kMaxWaitMicros = 3'600'000'000;  // an hour of virtual time

  // A scenario script: each line's words are a request list of their own (the target chosen
  // carries on); a mistake names the file and line. The script is the text given to the parser,
  // or else the whole file (or standard input) read first.
  void readScript(Plan& plan, Cursor& target) {
    const std::string name = *script_ == "-" ? "standard input" : *script_;
    // Declared outside the branch that fills it, because the text view used by the whole line loop
    // points into it when no script text was given to the parser.
    WholeFile file;
    if (scriptText_ == nullptr) {
      if (*script_ == "-") {
        ReadStream(stdin, &file, true);
      } else {
        file = ReadWholeFile(*script_, true);
      }
      if (file.openError != 0) {
        fail("cannot open the script " + Quoted(name));
        return;
      }
      // Must be tested before readError: ReadStream sets both for a text over the limit, and the
      // other order would report a failure to read.
      if (file.tooLarge) {
        fail("the script " + Quoted(name) + " is longer than " + kTextFileLimitText +
             ", more than any script");
        return;
      }
      if (file.readError != 0) {
        fail("cannot read the script " + Quoted(name));
        return;
      }
    }
    const std::string_view text = scriptText_ != nullptr ? *scriptText_ : file.text;
    size_t at = 0;
    unsigned number = 0;
    while (!failed() && at < text.size()) {
      // The last line may lack its line end; find() then returns npos and the smaller value, the
      // text's size, ends the line. For "a\nb" the lines are 0 to 1 and 2 to 3, after which at is
      // 4 and the loop stops.
      const size_t end = std::min(text.find('\n', at), text.size());
      if (text.substr(at, end - at).find('\0') != std::string_view::npos) {
        // No text holds a NUL: a disk or disc image named where a script stands (read no
        // further than the NUL, as it may have no line end in a gigabyte).
        fail(name + ":" + std::to_string(number + 1) + ": a NUL byte, so " + Quoted(name) +
             " is no script (an image goes with --dev0 disk:FILE or --dev1 cdrom:FILE)");
        break;
      }
      std::string line(text.substr(at, end - at));
      at = end + 1;
      ++number;
      // Removes what a CR LF line end leaves. SplitScriptLine parts words at spaces and tabs
      // alone, so the last word of the line would otherwise end in a carriage return and match no
      // keyword.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        line.erase(0, 3);  // the byte-order mark an editor may put before UTF-8 text
      }
      std::string where = name + ":" + std::to_string(number);
      std::vector<std::string> words;
      std::string error;
      if (!SplitScriptLine(line, &words, &error)) {
        fail(where + ": " + error);
        break;
      }
      size_t before = plan.requests.size();
      // A new parser for each line keeps a request from taking its missing words from the next
      // line, and makes a "--" hold for its own line only. The plan and the cursor are shared, so
      // requests add up and a chosen target carries on. The parser refers to words, which has to
      // outlive it.
      Parser lineParser(words);
      if (!lineParser.requestsOf(plan, target)) {
        fail(where + ": " + lineParser.error_);
        break;
      }
      // The line's parser is gone after this round, so its wish for a trace is carried over to the
      // parser that run() belongs to.
      traceWanted_ = traceWanted_ || lineParser.traceWanted_;
      if (!target.unused.empty() && target.unusedWhere.empty()) {
        target.unusedWhere = where;
      }
      // Marks the requests this line added, from the count taken before it, with their script
      // line.
      for (size_t i = before; i < plan.requests.size(); ++i) {
        plan.requests[i].source = where;
      }
    }
  }

  // The machine file's registry text, read into the registry of the build the plan names now
  // (the file's, or --build's): a line that does not read is the file's mistake, found before
  // anything runs.
  void checkRegistryText(const Plan& plan) {
    // The kernel and services objects serve as scratch space: the text is read into a registry
    // that is thrown away at the end, and only the error, with its line, is used.
    const bool nt = plan.build->hostNt;
    sim::nt::NtKernel kernel;
    sim::w9x::Win9xServices win9x;
    sim::RegistryTextError error;
    if (!sim::ReadRegistryText(plan.machine.registry, nt ? sim::kNtRegistryLead : "",
                               nt ? &kernel.registry().tree() : &win9x.registry(), &error)) {
      fail("machine file " + Quoted(plan.machine.registrySource) + ": key system.registry, line " +
           std::to_string(error.line) + ": " + error.message);
    }
  }

  // Tells whether next() may be called. next() itself does not check, so a caller has to ask here
  // first; args_[at_] without a step forward is how the methods look at a word they may leave for
  // others.
  bool more() const { return at_ < args_.size(); }
  const std::string& next() { return args_[at_++]; }
  bool failed() const { return !error_.empty(); }
  // Keeps the first text and ignores later ones, so the mistake nearest the cause is shown. It
  // returns a failed ParseResult for run() to pass on; the other methods ignore that and signal by
  // false, an empty optional or error_.
  ParseResult fail(std::string text) {
    if (error_.empty()) {
      error_ = std::move(text);
    }
    return {std::nullopt, error_};
  }

  // Applies one option, both the global ones from run() and the --target and --card that
  // requestsOf() meets between requests. Success shows only in that failed() stays false.
  void option(Plan& plan, const std::string& name, const std::string& value, Cursor& target) {
    if (name == "--build") {
      // The result is stored even when null; run() looks at the build only after testing failed().
      plan.build = sim::BuildNamed(value);
      if (plan.build == nullptr) {
        fail("unknown build " + Quoted(value) + " (w9x_cardbus, nt_cardbus, w9x_pc16, nt_pc16)");
      }
    } else if (name == "--nt") {
      if (value == "4" || value == "4.0") {
        plan.ntVersion = sim::kWindowsNt4;
      } else if (value == "5" || value == "5.0" || value == "2000") {
        plan.ntVersion = sim::kWindows2000;
      } else {
        fail("unknown NT version " + Quoted(value) + " (4.0 or 5.0)");
      }
    } else if (name == "--trace-only") {
      plan.trace = true;
      plan.recordTrace = true;
      size_t at = 0;
      // The <= makes an empty item count: for "io," the second round starts at the end of the
      // text, finds "" and refuses it, as it does an empty list. After the last item, at is set to
      // one past the size, which ends the loop.
      while (at <= value.size()) {
        size_t comma = value.find(',', at);
        std::string item = value.substr(at, comma == std::string::npos ? comma : comma - at);
        at = comma == std::string::npos ? value.size() + 1 : comma + 1;
        uint64_t address = 0;
        const TraceItem* named = std::find_if(std::begin(kTraceItems), std::end(kTraceItems),
                                              [&](const TraceItem& t) { return item == t.word; });
        // A known word wins and is not read as a number; NotANumber is then just a filler, as the
        // branch for named items comes first below.
        const NumberRead read = named != std::end(kTraceItems)
                                    ? NumberRead::NotANumber
                                    : ReadNumber(item, 0xFFFFFFFF, &address);
        if (named != std::end(kTraceItems)) {
          plan.traceKinds.push_back(named->kinds[0]);
          if (named->kinds[1] != named->kinds[0]) {
            plan.traceKinds.push_back(named->kinds[1]);
          }
        } else if (read == NumberRead::Ok) {
          plan.traceAddresses.push_back(static_cast<uint32_t>(address));
        } else if (read == NumberRead::OutOfRange) {
          fail("--trace-only: a register address " +
               OutOfRange(Quoted(item), RangeText(0, 0xFFFFFFFF)));
          return;
        } else {
          fail("--trace-only: " + Quoted(item) +
               " is not io, mem, dma, pci, events or a register address");
          return;
        }
      }
    } else if (name == "--options") {
      plan.options = value;
    } else if (name == "--dev0" || name == "--dev1") {
      std::string error;
      std::optional<DeviceChoice> device = ParseDevice(value, &error);
      if (!device) {
        fail(name + ": " + error);
        return;
      }
      plan.devices[name == "--dev0" ? 0 : 1] = *device;
    } else if (name == "--target" || name == "--card") {
      // Both choose 0 or 1 for the requests that follow.
      uint64_t number = 0;
      NumberRead read = ReadNumber(value, 1, &number);
      if (read == NumberRead::NotANumber) {
        fail(name + " must be 0 or 1, not " + Quoted(value));
      } else if (read == NumberRead::OutOfRange) {
        fail(name + ": " + OutOfRange(Quoted(value), "0 or 1"));
      } else {
        (name == "--card" ? target.card : target.target) = static_cast<uint8_t>(number);
        // Rebuilt as "--target 1" even if it was written "--target=1", because the messages put
        // this text into an example command line.
        target.unused = name + " " + value;
        target.unusedWhere.clear();
      }
    } else if (name == "--registry") {
      if (value.empty()) {
        fail("--registry needs a file name");
      }
      plan.registryFile = value;
    } else if (name == "--limit" || name == "--entry-limit") {
      // ReadNumber has no lower bound, so 0 is refused separately in the second branch. Seconds
      // are stored as microseconds: 177 becomes 177,000,000, the unit that Bench::kRequestLimit is
      // checked in below.
      uint64_t seconds = 0;
      NumberRead read = ReadNumber(value, kMaxLimitSeconds, &seconds);
      if (read == NumberRead::NotANumber) {
        fail(name + " takes whole seconds from 1 to 3600, not " + Quoted(value));
      } else if (read == NumberRead::OutOfRange || seconds == 0) {
        fail(name + ": " + OutOfRange(Quoted(value) + " seconds", RangeText(1, kMaxLimitSeconds)));
      } else {
        (name == "--limit" ? plan.requestLimit : plan.entryLimit) = seconds * 1'000'000;
      }
    } else if (name == "--vcd") {
      if (value.empty()) {
        fail("--vcd needs a file name");
      } else {
        plan.vcdFile = value;
      }
    } else {
      fail("unknown option " + name);
    }
  }

  // Takes the next argument as a number from 0 to max, for the request or keyword named by `of`.
  // An empty result means that the error is already recorded, so a caller has just to return. A
  // word that fails to read has been consumed by then, which does no harm because the parse ends.
  std::optional<uint64_t> number(const std::string& what, const std::string& of, uint64_t max) {
    if (!more()) {
      fail(of + " needs " + what);
      return std::nullopt;
    }
    std::string text = next();
    uint64_t value = 0;
    switch (ReadNumber(text, max, &value)) {
      case NumberRead::Ok:
        return value;
      case NumberRead::NotANumber:
        fail(of + ": " + what + " " + Quoted(text) + " is not a number from 0 to " +
             std::to_string(max));
        break;
      case NumberRead::OutOfRange:
        fail(of + ": " + what + " " + OutOfRange(Quoted(text), RangeText(0, max)));
        break;
    }
    return std::nullopt;
  }

  // LBA and COUNT of an addressed request.
  bool range(RequestStep& r, const std::string& word) {
    std::optional<uint64_t> lba = number("a block address", word, 0xFFFFFFFF);
    if (!lba) {
      return false;
    }
    std::optional<uint64_t> count = number("a block count", word, 0xFFFFFFFF);
    if (!count) {
      return false;
    }
    if (*count == 0) {
      fail(word + ": the block count must not be 0");
      return false;
    }
    // The sum is taken in 64 bits and may reach 4294967296: one block at 4294967295 is the last
    // that passes, two blocks from there are refused. Both numbers then fit the 32-bit fields.
    if (*lba + *count > 0x100000000ull) {
      fail(word + ": blocks past 4294967295 cannot be addressed");
      return false;
    }
    r.lba = static_cast<uint32_t>(*lba);
    r.count = static_cast<uint32_t>(*count);
    return true;
  }

  // "to FILE", "from FILE", "pattern [SEED]" after an addressed request.
  bool keywordFile(const char* keyword, std::string& file, const std::string& word) {
    // False has two meanings: the keyword is not there, with nothing consumed and no error, or its
    // file name is missing, with the error set. A caller that needs to know which one asks
    // failed().
    if (!more() || args_[at_] != keyword) {
      return false;
    }
    ++at_;
    if (!more()) {
      fail(word + " " + keyword + " needs a file name");
      return false;
    }
    file = next();
    return true;
  }

  void request(Plan& plan, const std::string& word, Cursor target) {
    RequestStep r;
    // The cursor's choice is copied into each step, so a later --target does not affect requests
    // already in the plan. The word "target" of a cdb request overwrites the copy for that step
    // alone.
    r.card = target.card;
    r.target = target.target;
    std::optional<RequestKind> kind = RequestNamed(word);
    // "demo" is not in the table of requests, so it arrives here without a kind and gets its own
    // message in place of the general one.
    if (!kind && word == "demo") {
      fail(
          "demo runs on its own built-in machine and takes no options or requests: pellixsim demo");
      return;
    }
    if (!kind) {
      fail("unknown request or option " + Quoted(word) + " (see pellixsim --help)");
      return;
    }
    r.kind = *kind;
    if (r.kind == RequestKind::Cdb) {
      if (cdb(r)) {
        plan.requests.push_back(std::move(r));
      }
      return;
    }
    // These three read their own words to the end; a step is added to the plan only if they
    // succeed, and otherwise the error is recorded.
    if (r.kind == RequestKind::Expect || r.kind == RequestKind::Fault ||
        r.kind == RequestKind::InsertDisc) {
      bool good = r.kind == RequestKind::Expect ? expect(r)
                  : r.kind == RequestKind::Fault
                      ? fault(r)
                      : keywordless("insert-disc", "an ISO image file", r.file);
      if (good) {
        plan.requests.push_back(std::move(r));
      }
      return;
    }
    if (r.kind == RequestKind::AdapterState) {
      // Looked at without being consumed, and stepped over once it is known to be one of the two
      // words.
      const std::string how = more() ? args_[at_] : std::string();
      if (how != "save" && how != "restore") {
        fail("adapter-state needs \"save\" or \"restore\"");
        return;
      }
      ++at_;
      r.saveState = how == "save";
      plan.requests.push_back(std::move(r));
      return;
    }
    if (r.kind == RequestKind::ModeSelect) {
      if (modeSelect(r)) {
        plan.requests.push_back(std::move(r));
      }
      return;
    }
    if (r.kind == RequestKind::Wait) {
      std::optional<uint64_t> micros = number("microseconds", "wait", kMaxWaitMicros);
      if (micros) {
        // A wait has no blocks; the count field carries its microseconds.
        r.count = static_cast<uint32_t>(*micros);
        plan.requests.push_back(std::move(r));
      }
      return;
    }
    if (r.kind == RequestKind::ModeSense) {
      // Without "page" the step's page field keeps its preset value. A page code has six bits,
      // hence the limit of 0x3F.
      if (more() && args_[at_] == "page") {
        ++at_;
        std::optional<uint64_t> page = number("a page code", "mode-sense page", 0x3F);
        if (!page) {
          return;
        }
        r.page = static_cast<uint8_t>(*page);
      }
    } else if (Addressed(r.kind) && !range(r, word)) {
      // range() runs inside the condition for each addressed kind. When it succeeds the condition
      // is false and control falls through to the branch for the kind below; verify has none,
      // since it takes no words after its count.
      return;
    } else if (r.kind == RequestKind::Read) {
      // "to FILE" is optional, so the result is not looked at. A missing file name is in error_,
      // and the test at the end keeps the step out of the plan.
      keywordFile("to", r.file, word);
    } else if (r.kind == RequestKind::Write) {
      // False without an error means there was no "from"; the write then must say "pattern", since
      // it needs data from one of the two. For check, below, the pattern is optional.
      if (!keywordFile("from", r.file, word) && !failed()) {
        if (!more() || args_[at_] != "pattern") {
          fail("write needs \"from FILE\" or \"pattern [SEED]\" after its block count");
          return;
        }
        ++at_;
        seed(r, word);
      }
    } else if (r.kind == RequestKind::Check) {
      if (more() && args_[at_] == "pattern") {
        ++at_;
        seed(r, word);
      }
    }
    if (!failed()) {
      plan.requests.push_back(std::move(r));
    }
  }

  // cdb BYTES... [in N [to FILE] | out N | out [N] from FILE] [lun N] [target N] [flags F]
  // [timeout S]
  bool cdb(RequestStep& r) {
    // Arguments are taken as command bytes until one is not made of hexadecimal pairs, so "1200
    // 0000 2400" and six separate bytes give the same CDB. A decimal number such as 36 reads as a
    // byte too, which is why a length has to follow "in" or "out".
    while (more() && ParseHexBytes(args_[at_], &r.cdb)) {
      ++at_;
    }
    if (r.cdb.empty()) {
      fail("cdb needs its command bytes in hexadecimal (cdb 12 00 00 00 24 00 in 36)");
      return false;
    }
    if (r.cdb.size() > kMaxCdbBytes) {
      fail("cdb: " + std::to_string(r.cdb.size()) + " command bytes, a CDB holds at most 16");
      return false;
    }
    std::optional<uint64_t> value;
    // The clauses may come in varied order. The first word that is no clause ends the loop without
    // being consumed, and requestsOf() then reads it as the next request or option.
    while (more() && !failed()) {
      // A reference into args_, which does not change during the parse, so it still names the
      // clause after at_ has moved on.
      const std::string& word = args_[at_];
      if (word == "in" || word == "out") {
        ++at_;
        DataPhase phase = word == "in" ? DataPhase::In : DataPhase::Out;
        if (r.phase != DataPhase::None) {
          fail("cdb: one data phase only, \"in\" or \"out\"");
          return false;
        }
        r.phase = phase;
        // A digit decides whether a length follows. "out 512 from FILE" has one, "out from FILE"
        // has none. After "in" the length is required, so number() is called regardless and
        // reports what is wrong.
        bool numberFollows =
            more() && !args_[at_].empty() && args_[at_][0] >= '0' && args_[at_][0] <= '9';
        if (phase == DataPhase::Out && !numberFollows) {
          continue;  // out from FILE: the file's size
        }
        if (!(value = number("a data length", "cdb " + word, kMaxCdbDataBytes))) {
          return false;
        }
        r.length = static_cast<uint32_t>(*value);
        r.lengthGiven = true;
      } else if (word == "to" || word == "from") {
        if ((word == "to") != (r.phase == DataPhase::In)) {
          fail(word == "to" ? "cdb: \"to FILE\" follows \"in LENGTH\""
                            : "cdb: \"from FILE\" follows \"out\"");
          return false;
        }
        if (!keywordFile(word == "to" ? "to" : "from", r.file, "cdb")) {
          return false;
        }
      } else if (word == "lun" || word == "target" || word == "timeout") {
        ++at_;
        // A logical unit is limited to 7, a target to one byte, and a time-out to 32 bits.
        uint64_t max = word == "lun" ? 7 : word == "target" ? 255 : 0xFFFFFFFF;
        if (!(value = number(word == "timeout" ? "seconds" : "a number", "cdb " + word, max))) {
          return false;
        }
        if (word == "lun") {
          r.lun = static_cast<uint8_t>(*value);
        } else if (word == "target") {
          r.target = static_cast<uint8_t>(*value);
        } else {
          r.timeOut = static_cast<ULONG>(*value);
        }
      } else if (word == "flags") {
        ++at_;
        if (!more()) {
          fail("cdb flags needs in, out, none, both or a number");
          return false;
        }
        std::string f = next();
        uint64_t raw = 0;
        // The words set the SRB flag bits and a number is taken as it stands. Nothing here
        // compares them with the data phase, so a step can carry flags that differ from what its
        // phase would suggest.
        if (f == "in") {
          r.flags = SRB_FLAGS_DATA_IN;
        } else if (f == "out") {
          r.flags = SRB_FLAGS_DATA_OUT;
        } else if (f == "none") {
          r.flags = SRB_FLAGS_NO_DATA_TRANSFER;
        } else if (f == "both") {
          r.flags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
        } else if (NumberRead read = ReadNumber(f, 0xFFFFFFFF, &raw); read == NumberRead::Ok) {
          r.flags = static_cast<ULONG>(raw);
        } else if (read == NumberRead::OutOfRange) {
          fail("cdb flags: a number " + OutOfRange(Quoted(f), RangeText(0, 0xFFFFFFFF)));
          return false;
        } else {
          fail("cdb flags: " + Quoted(f) + " is not in, out, none, both or a number");
          return false;
        }
      } else {
        break;  // the next request or option
      }
    }
    if (failed()) {
      return false;
    }
    if (r.phase == DataPhase::Out && !r.lengthGiven && r.file.empty()) {
      fail("cdb out needs a data length or \"from FILE\"");
      return false;
    }
    return true;
  }

  // mode-select [save] [block-length N] PAGE-BYTES...: MODE SELECT(6) with PF (and SP), its
  // parameter list a header, a block descriptor when a block length is given, and the pages.
  bool modeSelect(RequestStep& r) {
    constexpr uint8_t kModeSelect6 = 0x15;
    constexpr uint8_t kPageFormat = 0x10;   // byte 1: the pages follow the page format
    constexpr uint8_t kSavePages = 0x01;    // byte 1: save them
    constexpr size_t kHeaderBytes = 4;      // mode parameter header (6-byte form)
    constexpr size_t kDescriptorBytes = 8;  // block descriptor
    constexpr size_t kMaxList = 0xFF;       // the CDB's parameter list length is one byte
    bool save = false;
    std::optional<uint64_t> blockLength;
    // "save" and "block-length N" may come in either order but must stand before the page bytes;
    // the first other word ends this loop and is tried as hexadecimal.
    while (more()) {
      if (args_[at_] == "save") {
        ++at_;
        save = true;
      } else if (args_[at_] == "block-length") {
        ++at_;
        // The block descriptor has three bytes for the block length, hence the limit of 0xFFFFFF.
        if (!(blockLength = number("a block length", "mode-select block-length", 0xFFFFFF))) {
          return false;
        }
      } else {
        break;
      }
    }
    std::vector<uint8_t> pages;
    while (more() && ParseHexBytes(args_[at_], &pages)) {
      ++at_;
    }
    if (pages.empty() && !blockLength) {
      fail(
          "mode-select needs page bytes in hexadecimal or a block length "
          "(mode-select 0E 0E 04 00 00 00 00 00 01 80 02 80 00 00 00 00)");
      return false;
    }
    // The header stays zero but for its last byte, the descriptor length. With a block length,
    // eight bytes follow whose last three hold it with the high byte first: 2048 is 0x000800 and
    // goes out as 00 08 00. The pages come after that.
    r.data.assign(kHeaderBytes, 0);
    if (blockLength) {
      r.data[3] = kDescriptorBytes;  // block descriptor length
      r.data.insert(r.data.end(),
                    {0, 0, 0, 0, 0, static_cast<uint8_t>(*blockLength >> 16),
                     static_cast<uint8_t>(*blockLength >> 8), static_cast<uint8_t>(*blockLength)});
    }
    r.data.insert(r.data.end(), pages.begin(), pages.end());
    // Tested before the size is narrowed to the one byte in the CDB. With the header alone 251
    // page bytes fit; with a block descriptor too, 243.
    if (r.data.size() > kMaxList) {
      fail("mode-select: a parameter list of " + std::to_string(r.data.size()) +
           " bytes, MODE SELECT(6) sends at most 255");
      return false;
    }
    // Byte 1 is 0x10, or 0x11 with "save"; byte 4 is the length of the list just built.
    r.cdb = {kModeSelect6,
             static_cast<uint8_t>(kPageFormat | (save ? kSavePages : 0)),
             0,
             0,
             static_cast<uint8_t>(r.data.size()),
             0};
    r.phase = DataPhase::Out;
    r.length = static_cast<uint32_t>(r.data.size());
    r.lengthGiven = true;
    return true;
  }

  // The next argument, which the step needs.
  bool keywordless(const char* step, const std::string& what, std::string& out) {
    // Takes the next word whatever it is, even one that looks like an option or a request: "expect
    // trace read" searches for the text "read".
    if (!more()) {
      fail(std::string(step) + " needs " + what);
      return false;
    }
    out = next();
    return true;
  }

  // expect status NAME|N | scsi-status N | sense KEY [ASC [ASCQ]] | data [at OFFSET] BYTES...
  //        | trace TEXT
  bool expect(RequestStep& r) {
    std::string what;
    if (!keywordless("expect", "status, scsi-status, sense, data, register or trace", what)) {
      return false;
    }
    std::optional<uint64_t> value;
    if (what == "status") {
      r.expect = ExpectKind::Status;
      if (!more()) {
        fail("expect status needs an SRB status (SRB_STATUS_SUCCESS or 0x01)");
        return false;
      }
      // A name that is none of the statuses, or a word that is no number, could never hold.
      uint64_t ignored = 0;
      // The word is judged before it is consumed. Here a number is refused only when it is none at
      // all; one above 255 passes on to number() below, which words that error with the range.
      const std::string& word = args_[at_];
      const bool named = word.rfind("SRB_STATUS_", 0) == 0;
      if (named ? !IsSrbStatusName(word)
                : ReadNumber(word, 0xFF, &ignored) == NumberRead::NotANumber) {
        fail("expect status: " + Quoted(word) +
             " is not an SRB status name (such as SRB_STATUS_SUCCESS) or a number from 0 to 255");
        return false;
      }
      if (named) {
        // A status given by name is kept as text in expectText, while one given as a number goes
        // to expected.
        r.expectText = next();
        return true;
      }
      if (!(value = number("a status", "expect status", 0xFF))) {
        return false;
      }
      r.expected = value;
    } else if (what == "scsi-status") {
      r.expect = ExpectKind::ScsiStatus;
      if (!(value = number("a status", "expect scsi-status", 0xFF))) {
        return false;
      }
      r.expected = value;
    } else if (what == "sense") {
      r.expect = ExpectKind::Sense;
      static const uint64_t kMax[] = {0x0F, 0xFF, 0xFF};
      static const char* const kWhat[] = {"a sense key", "an additional sense code", "a qualifier"};
      // The key is required; the code and qualifier are taken only while the next word is a
      // number. "expect sense 5 0x24 0 read 0 1" takes three values and leaves "read", and "expect
      // sense 2 inquiry" takes one. A number out of range does not end the loop but is reported by
      // number().
      for (int i = 0; i < 3; ++i) {
        uint64_t v = 0;
        if (i > 0 && (!more() || ReadNumber(args_[at_], 0xFF, &v) == NumberRead::NotANumber)) {
          break;
        }
        if (!(value = number(kWhat[i], "expect sense", kMax[i]))) {
          return false;
        }
        r.expectBytes.push_back(static_cast<uint8_t>(*value));
      }
    } else if (what == "data") {
      r.expect = ExpectKind::Data;
      if (more() && args_[at_] == "at") {
        ++at_;
        if (!(value = number("an offset", "expect data at", kMaxCdbDataBytes))) {
          return false;
        }
        r.expectOffset = *value;
      }
      // Bytes may be spread over several arguments; the first word that is not hexadecimal pairs
      // belongs to the next request.
      while (more() && ParseHexBytes(args_[at_], &r.expectBytes)) {
        ++at_;
      }
      if (r.expectBytes.empty()) {
        fail("expect data needs the bytes in hexadecimal (expect data at 8 50 45 4C)");
        return false;
      }
    } else if (what == "register") {
      return expectRegister(r);
    } else if (what == "trace") {
      r.expect = ExpectKind::Trace;
      // Makes run() record the trace even if the user asked for none to be printed.
      traceWanted_ = true;
      return keywordless("expect trace", "a text to find in the trace", r.expectText);
    } else {
      fail("expect " + Quoted(what) + ": not status, scsi-status, sense, data, register or trace");
      return false;
    }
    return true;
  }

  // expect register NAME|ADDRESS written|read|not-written|not-read VALUE [mask M]
  bool expectRegister(RequestStep& r) {
    r.expect = ExpectKind::Register;
    traceWanted_ = true;
    if (!more()) {
      fail("expect register needs a register name or address (" + RegisterNames() + ")");
      return false;
    }
    std::string name = next();
    uint64_t address = 0;
    // A register name wins over a number, and NotANumber is just a filler for that case, since the
    // branches below test the name first.
    const NumberRead read =
        RegisterNamed(name) ? NumberRead::NotANumber : ReadNumber(name, 0xFFFFFFFF, &address);
    if (RegisterNamed(name)) {
      // Kept as a name because its address depends on the bus mode and on the card's base
      // addresses, which RegisterAddress takes as arguments.
      r.expectRegister = name;
    } else if (read == NumberRead::Ok) {
      r.expectAddress = static_cast<uint32_t>(address);
    } else if (read == NumberRead::OutOfRange) {
      fail("expect register: an address " + OutOfRange(Quoted(name), RangeText(0, 0xFFFFFFFF)));
      return false;
    } else {
      fail("expect register: " + Quoted(name) + " is no register name (" + RegisterNames() +
           ") or address");
      return false;
    }
    std::string how = more() ? next() : std::string();
    if (how != "written" && how != "read" && how != "not-written" && how != "not-read") {
      fail("expect register " + name + " needs written, read, not-written or not-read");
      return false;
    }
    // Four words become two flags: "not-read" gives expectWrite false and expectAbsent true,
    // "written" the opposite of both.
    r.expectWrite = how == "written" || how == "not-written";
    r.expectAbsent = how.rfind("not-", 0) == 0;
    std::optional<uint64_t> value = number("a value", "expect register " + name, 0xFFFFFFFF);
    if (!value) {
      return false;
    }
    r.expected = value;
    if (more() && args_[at_] == "mask") {
      ++at_;
      std::optional<uint64_t> mask = number("a mask", "expect register mask", 0xFFFFFFFF);
      if (!mask) {
        return false;
      }
      r.expectMask = static_cast<uint32_t>(*mask);
    }
    return true;
  }

  // fault KIND [first N] [count N] [id-not-found] [command C] [opcode C] [delay US] [error E]
  //       [key K] [asc A] [ascq Q]
  bool fault(RequestStep& r) {
    std::string word;
    if (!keywordless("fault", "a kind (" + FaultKindWords() + ")", word)) {
      return false;
    }
    std::optional<FaultKind> kind = FaultKindNamed(word);
    if (!kind) {
      fail("fault: " + Quoted(word) + " is not " + FaultKindWords());
      return false;
    }
    r.fault.kind = *kind;
    bool commandGiven = false;
    // Keys may come in varied order, and of a key given twice the later value stays. A word that
    // is no key ends the loop and is left for the next request.
    while (more()) {
      const std::string& key = args_[at_];
      std::optional<uint64_t> value;
      if (key == "id-not-found") {
        ++at_;
        r.fault.idNotFound = true;
      } else if (key == "first" || key == "count" || key == "command" || key == "opcode" ||
                 key == "delay" || key == "error" || key == "key" || key == "asc" ||
                 key == "ascq") {
        ++at_;
        // first, count and delay have 32 bits, a sense key four bits, and the rest one byte.
        uint64_t max = key == "first" || key == "count" || key == "delay" ? 0xFFFFFFFF
                       : key == "key"                                     ? 0x0F
                                                                          : 0xFF;
        if (!(value = number("a number", "fault " + key, max))) {
          return false;
        }
        if (key == "first") {
          r.fault.first = *value;
        } else if (key == "count") {
          r.fault.count = *value;
        } else if (key == "delay") {
          r.fault.delay = *value;
        } else if (key == "error") {
          r.fault.error = static_cast<uint8_t>(*value);
        } else if (key == "key") {
          r.fault.key = static_cast<uint8_t>(*value);
        } else if (key == "asc") {
          r.fault.asc = static_cast<uint8_t>(*value);
        } else if (key == "ascq") {
          r.fault.ascq = static_cast<uint8_t>(*value);
        } else {
          // "command" and "opcode" share this field, so the later one wins. Only "command" sets
          // commandGiven, so an opcode does not satisfy the check after the loop for kinds that
          // act on an ATA command.
          r.fault.code = static_cast<uint8_t>(*value);
          commandGiven = commandGiven || key == "command";
        }
      } else {
        break;
      }
    }
    if (NamesAtaCommand(*kind) && !commandGiven) {
      // Without it the fault would wait for command 00h, which no driver sends.
      fail("fault " + word + " needs the ATA command it acts on (command C, such as command 0xC8)");
      return false;
    }
    return true;
  }

  // An optional seed: the next argument when it is a number (digits; out of range is an error).
  void seed(RequestStep& r, const std::string& word) {
    // With no argument left, the step keeps its preset seed.
    if (!more()) {
      return;
    }
    uint64_t value = 0;
    // The number is read before it is consumed: a word such as "inquiry" leaves at_ alone and
    // becomes the next request, while one too large for 32 bits is taken as a seed the user meant
    // and reported.
    switch (ReadNumber(args_[at_], 0xFFFFFFFF, &value)) {
      case NumberRead::Ok:
        r.seed = static_cast<uint32_t>(value);
        ++at_;
        break;
      case NumberRead::OutOfRange:
        fail(word + " pattern: a seed " + OutOfRange(Quoted(args_[at_]), RangeText(0, 0xFFFFFFFF)));
        break;
      case NumberRead::NotANumber:
        break;  // the next request
    }
  }

  // Held by reference, so the vector has to outlive the parser. That is why the callers below pass
  // a named empty vector where there are no arguments.
  const std::vector<std::string>& args_;
  // Null when the requests stand in args_; otherwise the script's name, with "-" for standard
  // input.
  const std::string* script_;
  const std::string_view* scriptText_;
  // Set by the checks that search the trace, and read by run() once the requests are parsed.
  bool traceWanted_ = false;
  bool operands_ = false;  // past "--": no word is an option
  size_t at_ = 0;
  // The first mistake. An empty text means there was none, so a call of fail() must bring a text
  // that is not empty.
  std::string error_;
};

}  // namespace

const char* RequestWord(RequestKind kind) {
  for (const RequestName& n : kRequestNames) {
    if (n.kind == kind) {
      return n.word;
    }
  }
  return "?";
}

// Goes by the kind and data phase alone; the step's file name may still be empty, and a caller has
// to test that itself.
bool WritesFile(const RequestStep& r) {
  return r.kind == RequestKind::Read || (r.kind == RequestKind::Cdb && r.phase == DataPhase::In);
}

// The kinds that take a block address and count. request() reads these two numbers for them, and
// run() checks their device and transfer size.
bool Addressed(RequestKind kind) {
  return kind == RequestKind::Read || kind == RequestKind::Write || kind == RequestKind::Verify ||
         kind == RequestKind::Check;
}

// 0 means that the device has no fixed block size to count in. run() has refused a tape by the
// time it uses this, and replaces the 0 of an empty position by 512.
uint32_t DeviceChoice::blockBytes() const {
  switch (kind) {
    case DeviceKind::ImageDisk:
    case DeviceKind::MemoryDisk:
      return sim::ata::kSectorBytes;
    case DeviceKind::Cdrom:
      return sim::AtapiCdrom::kBlockBytes;
    case DeviceKind::Tape:
    case DeviceKind::None:
      break;
  }
  return 0;
}

// Accepts digits alone, with "0x" or "0X" for hexadecimal: no sign, no blanks, and no octal, so
// "010" is ten. "0x" without digits is not a number, because it counts as decimal text and the x
// is no digit. *value is written only for Ok.
NumberRead ReadNumber(std::string_view text, uint64_t max, uint64_t* value) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string_view digits = hex ? text.substr(2) : text;
  if (digits.empty()) {
    return NumberRead::NotANumber;
  }
  const uint64_t base = hex ? 16 : 10;
  uint64_t result = 0;
  bool overflow = false;
  for (char c : digits) {
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return NumberRead::NotANumber;
    }
    // The test comes before the multiplication so that it can't wrap. For 18446744073709551616 the
    // first 19 digits make 1844674407370955161, which is above (UINT64_MAX - 6) / 10 =
    // 1844674407370955160; with a final 5 the quotient is ...161 and the number still fits.
    if (result > (UINT64_MAX - digit) / base) {
      overflow = true;  // keep reading: a later non-digit makes it no number at all
    } else {
      result = result * base + digit;
    }
  }
  if (overflow || result > max) {
    return NumberRead::OutOfRange;
  }
  *value = result;
  return NumberRead::Ok;
}

std::string OutOfRange(std::string_view value, std::string_view range) {
  return std::string(value) + " is out of range (" + std::string(range) + ")";
}

std::string RangeText(uint64_t low, uint64_t high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

// Reads a number with an optional K, M or G, counted in powers of 1024. None of these letters is a
// hexadecimal digit, so "0x10K" is 16 KiB. *bytes is written only for Ok.
NumberRead ReadSize(std::string_view text, uint64_t max, uint64_t* bytes) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = 1ull << 10;
        break;
      case 'M':
      case 'm':
        unit = 1ull << 20;
        break;
      case 'G':
      case 'g':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
  }
  // A suffix alone leaves no digits, which ReadNumber calls no number.
  std::string_view digits = unit == 1 ? text : text.substr(0, text.size() - 1);
  uint64_t value = 0;
  // Dividing the limit first keeps the later product within max, and so from overflowing. With a
  // limit of 1 GiB, "2G" is read with a maximum of 1 and is out of range.
  NumberRead read = ReadNumber(digits, max / unit, &value);
  if (read == NumberRead::Ok) {
    *bytes = value * unit;
  }
  return read;
}

// Makes text fit for one line of a message: quotes, backslashes and control characters become
// escapes, while bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
std::string Escaped(std::string_view text) {
  std::string s;
  for (char c : text) {
    // A plain char may be signed; without the cast, bytes from 0x80 up would be negative there,
    // fall below 0x20 and be escaped.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        s += "\\\\";
        break;
      case '"':
        s += "\\\"";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          s += escape;
        } else {
          s += c;
        }
        break;
    }
  }
  return s;
}

std::string Quoted(std::string_view text) {
  return "\"" + Escaped(text) + "\"";
}

void ReadStream(std::FILE* in, WholeFile* file, bool untilNul) {
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    // Tested before the append, so the text does not grow past the limit. Both fields are set:
    // tooLarge for callers with their own words for it, and readError for those that test just
    // that.
    if (file->text.size() + got > kTextFileLimit) {
      file->tooLarge = true;
      file->readError = EFBIG;
      return;
    }
    file->text.append(chunk, got);
    // The chunk with the NUL has been appended, so the caller finds the NUL in the text; what
    // follows that chunk in the stream is left unread.
    if (untilNul && std::memchr(chunk, '\0', got) != nullptr) {
      break;
    }
  }
  // fread() returns 0 at the end of the file and on an error alike; ferror() tells them apart.
  // errno may be 0 even so, and EIO then keeps readError from looking like success.
  if (std::ferror(in) != 0) {
    file->readError = errno != 0 ? errno : EIO;
  }
}

WholeFile ReadWholeFile(const std::string& path, bool untilNul) {
  WholeFile file;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // Kept apart from readError, so that callers can word a file that does not open differently
    // from one that fails while being read.
    file.openError = errno;
    return file;
  }
  ReadStream(f, &file, untilNul);
  std::fclose(f);
  return file;
}

bool RegisterNamed(std::string_view name) {
  return std::any_of(std::begin(kRegisters), std::end(kRegisters),
                     [name](const NamedRegister& r) { return name == r.name; });
}

std::string RegisterNames() {
  std::string names;
  for (const NamedRegister& r : kRegisters) {
    names += (names.empty() ? "" : ", ") + std::string(r.name);
  }
  return names;
}

std::optional<uint32_t> RegisterAddress(std::string_view name, bool cardBus, uint32_t registerBase,
                                        uint32_t controlBase) {
  // Gives no address for an unknown name or for a register the bus mode lacks, so a caller can't
  // tell the two apart without RegisterNamed.
  for (const NamedRegister& r : kRegisters) {
    if (name != r.name) {
      continue;
    }
    if (cardBus) {
      return r.cardBus == kNone ? std::nullopt : std::optional<uint32_t>(registerBase + r.cardBus);
    }
    if (r.pc16Block == kNone) {
      return std::nullopt;
    }
    return (r.pc16Block == kCommandBlock ? registerBase : controlBase) + r.pc16;
  }
  return std::nullopt;
}

std::optional<DeviceChoice> ParseDevice(const std::string& text, std::string* error) {
  DeviceChoice device;
  std::string rest = text;
  // Trailing flags: ",ro", ",removable", ",chs" (disks only).
  for (;;) {
    // Flags are taken off from the back. For "disk:a,b.img,ro" the first round removes "ro", the
    // second finds "b.img", which is no flag, and stops with the path "a,b.img".
    size_t comma = rest.rfind(',');
    if (comma == std::string::npos) {
      break;
    }
    std::string flag = rest.substr(comma + 1);
    if (flag == "ro") {
      device.readOnly = true;
    } else if (flag == "removable") {
      device.removable = true;
    } else if (flag == "chs") {
      device.chsOnly = true;
    } else {
      break;  // part of a file name
    }
    rest.erase(comma);
  }
  // Split at the first colon, so a path may contain more of them. Without a colon, substr() takes
  // the whole text as the kind.
  size_t colon = rest.find(':');
  std::string kind = rest.substr(0, colon);
  std::string argument = colon == std::string::npos ? "" : rest.substr(colon + 1);
  bool hasArgument = colon != std::string::npos;
  // none, tape and cdrom require that no flag was given; with one they match no branch and end as
  // an unknown device, whose message says that the flags go with disks.
  bool flags = device.readOnly || device.removable || device.chsOnly;
  if (kind == "none" && !hasArgument && !flags) {
    device.kind = DeviceKind::None;
  } else if (kind == "tape" && !hasArgument && !flags) {
    device.kind = DeviceKind::Tape;
  } else if (kind == "cdrom" && !flags) {
    device.kind = DeviceKind::Cdrom;
    device.path = argument;
    // "cdrom" alone is a drive with an empty tray, while "cdrom:" promises a file name and doesn't
    // give one.
    if (hasArgument && argument.empty()) {
      *error = "cdrom: needs an ISO file name (or plain \"cdrom\" for an empty tray)";
      return std::nullopt;
    }
  } else if (kind == "disk" && hasArgument) {
    device.kind = DeviceKind::ImageDisk;
    device.path = argument;
    if (argument.empty()) {
      *error = "disk: needs an image file name";
      return std::nullopt;
    }
  } else if (kind == "mem" && hasArgument) {
    device.kind = DeviceKind::MemoryDisk;
    uint64_t bytes = 0;
    NumberRead read = ReadSize(argument, kMaxMemoryDiskBytes, &bytes);
    if (read == NumberRead::NotANumber) {
      *error = "mem: size " + Quoted(argument) + " is not a size from " + kMemorySizeRange;
      return std::nullopt;
    }
    // A size that reads but is under one sector is reported like one above the limit. The second
    // test may look at bytes because ReadSize has succeeded when it is reached.
    if (read == NumberRead::OutOfRange || bytes < sim::ata::kSectorBytes) {
      *error = "mem: size " + OutOfRange(Quoted(argument), kMemorySizeRange);
      return std::nullopt;
    }
    device.bytes = bytes;
  } else {
    *error = "unknown device " + Quoted(text) +
             " (disk:FILE, mem:SIZE, cdrom[:FILE], tape or none, disks with ,ro ,removable ,chs)";
    return std::nullopt;
  }
  return device;
}

namespace {

// What follows the options on the usage screen.
constexpr char kRequestHelp[] =
    "\n"
    "Options may be written --name VALUE or --name=VALUE; a later one wins. \"--\" ends\n"
    "the options: every argument after it belongs to the requests (or is the script),\n"
    "even one that begins with \"-\".\n"
    "\n"
    "requests:\n"
    "  pellixsim [options] request...   the requests in order; between them\n"
    "  --target N                       chooses the target (0 or 1, default 0) of the\n"
    "                                   requests that follow\n"
    "  --card N                         chooses the card (0 or 1, default 0) whose adapter\n"
    "                                   takes the requests and events that follow (card 1:\n"
    "                                   a machine file's [card1])\n"
    "  pellixsim [options] SCRIPT       the steps of a scenario script, one line each (SCRIPT\n"
    "                                   a file, or - for standard input)\n"
    "  pellixsim demo                   each build in turn on a built-in machine\n"
    "\n"
    "devices:\n"
    "  disk:FILE        ATA disk on an image file (whole 512-byte sectors), read-write\n"
    "  mem:SIZE         ATA disk in memory, SIZE in bytes or with K, M or G (mem:8M)\n"
    "                   disks take flags: ,ro read-only  ,removable removable medium\n"
    "                   ,chs without LBA addressing (disk:img.bin,ro,removable)\n"
    "  cdrom:FILE       ATAPI CD-ROM with an ISO image (2048-byte blocks)\n"
    "  cdrom            ATAPI CD-ROM with an empty tray\n"
    "  tape             ATAPI tape drive\n"
    "  none             nothing at that position\n"
    "\n"
    "  inquiry                      INQUIRY\n"
    "  capacity                     READ CAPACITY\n"
    "  mode-sense [page N]          MODE SENSE(6), all pages unless N is given\n"
    "  test-unit-ready              TEST UNIT READY (also: tur)\n"
    "  request-sense                REQUEST SENSE (18 bytes): the sense of the last failure\n"
    "  mode-select [save] [block-length N] BYTES...\n"
    "                               MODE SELECT(6) with PF of the mode pages BYTES (hex),\n"
    "                               after a header and, with N, a block descriptor\n"
    "  read LBA COUNT [to FILE]     READ(10) of COUNT blocks from LBA; saved to FILE or shown\n"
    "  write LBA COUNT from FILE    WRITE(10) of the file's bytes (padded with zeros)\n"
    "  write LBA COUNT pattern [S]  WRITE(10) of a pattern from seed S (default 1)\n"
    "  verify LBA COUNT             VERIFY(10)\n"
    "  check LBA COUNT [pattern S]  self-check: read the blocks, write a pattern, read it\n"
    "                               back and compare, then write the old data back\n"
    "  cdb BYTES... [in N [to FILE] | out N | out [N] from FILE] [target T] [lun L]\n"
    "      [flags in|out|none|both|N] [timeout S]\n"
    "                               any CDB (hex bytes: 28 00 00 ... or 2800...), with a\n"
    "                               data phase of N bytes in or out; the request block's\n"
    "                               target (0-255), logical unit and SrbFlags as given.\n"
    "                               Shows SRB and SCSI status, sense and the bytes returned\n"
    "  abort                        SRB_FUNCTION_ABORT_COMMAND to the target\n"
    "  reset-bus                    SRB_FUNCTION_RESET_BUS\n"
    "  wait MICROS                  the machine runs on its own for that virtual time\n"
    "  stop | restart               the port driver's Plug and Play stop of the adapter\n"
    "                               and its restart (Windows NT builds)\n"
    "  adapter-state save|restore   HwAdapterState with SaveState TRUE or FALSE\n"
    "  remove-card | insert-card    the current card pulled out, or put back (Windows 9x\n"
    "                               and 2000 start it as a new adapter; NT 4.0 does not)\n"
    "  remove-disc | insert-disc FILE | fault KIND [first N] [count N]\n"
    "      [id-not-found] [command C] [opcode C] [delay US] [error E] [key K] [asc A]\n"
    "      [ascq Q]\n"
    "                               machine events, on the current target's device\n"
    "  expect status NAME|N | scsi-status N | sense KEY [ASC [ASCQ]] |\n"
    "      data [at OFFSET] BYTES... | trace TEXT |\n"
    "      register NAME|ADDRESS written|read|not-written|not-read VALUE [mask M]\n"
    "                               checks the request before it; the exit status says\n"
    "                               whether all held (a failure foreseen is no failure);\n"
    "                               register names: command, status, device-control,\n"
    "                               engine-control, card-control ... (the card's I/O ports)\n"
    "  Transfers go in request blocks of at most 64 KiB. Numbers are decimal or 0x-hex\n"
    "  digits. A read, write, verify or check past the end of its device is refused.\n"
    "\n"
    "demo: loads each build and shows what it registered, then runs the Windows NT CardBus\n"
    "build on a built-in disk and CD-ROM with inquiry, capacity and read/write checks of the\n"
    "disk, and reads the CD-ROM's whole disc and compares it with the disc's image.\n"
    "\n"
    "files: the data of \"read ... to FILE\" and \"cdb ... to FILE\" and the registry of\n"
    "--registry FILE take FILE's place only when the whole run succeeds; an output that is\n"
    "an image of the run or another output's file is refused, and so are two devices on one\n"
    "image unless both only read it.\n"
    "\n"
    "exit status: 0 every request succeeded, 1 a request failed or the adapter did not\n"
    "start, 2 bad input (command line or files; then no file is changed).\n"
    "\n"
    "example: pellixsim --build w9x_cardbus --options pio16 --dev0 mem:64M \\\n"
    "           inquiry capacity check 0 256 read 0 1\n";

struct ValuedOption {
  const char* name;
  const char* type;
  const char* help;
};
// The order matters: run() applies the options in the order of this table, not that of the command
// line. Each name also needs a branch in Parser::option(), except --machine, which run() handles
// itself.
constexpr ValuedOption kValuedOptions[] = {
    {"--machine", "FILE", "the machine file (TOML) to start from; the other options apply on top"},
    {"--build", "NAME", "w9x_cardbus, nt_cardbus (default), w9x_pc16 or nt_pc16"},
    {"--nt", "VERSION",
     "Windows NT builds: the system version, 4.0 or 5.0 (Windows 2000,\n"
     "the default)"},
    {"--options", "TEXT",
     "the driver's option string, e.g. \"pio32\", \"dmabm mult=8\", \"poll0\""},
    {"--dev0", "DEVICE", "the device at position 0 (default mem:8M)"},
    {"--dev1", "DEVICE", "the device at position 1 (default none)"},
    {"--trace-only", "LIST",
     "print only these trace entries: io, mem, dma, pci, events or register addresses,\n"
     "comma-separated (implies --trace)"},
    {"--vcd", "FILE",
     "write the bus signals as a Value Change Dump (VCD) to FILE, for a waveform\n"
     "viewer (gtkwave FILE)"},
    {"--registry", "FILE",
     "the registry of the build's system: read from FILE before the run when FILE\n"
     "exists, written to FILE after a run that succeeded, as the system finds it at\n"
     "its next start (volatile keys gone), for a later start"},
    {"--limit", "SECONDS",
     "virtual time one request block may take before the run gives up on it\n"
     "(default 177: the port driver's retries of a busy disk, or the request's\n"
     "time-out after the driver's longest wait and bus reset)"},
    {"--entry-limit", "SECONDS",
     "virtual time one driver entry may run before the run stops it as stuck\n"
     "(default 397: the longest the driver's bounded waits allow)"},
};
// The help text states the defaults as plain numbers, so a changed limit stops the build here
// until the text is changed too. The second limit is rounded up to whole seconds before it is
// compared.
static_assert(sim::Bench::kRequestLimit == 177'000'000, "the --limit help names its default");
static_assert((sim::Bench::kEntryLimit + 999'999) / 1'000'000 == 397,
              "the --entry-limit help names its default");
constexpr size_t kValuedCount = sizeof kValuedOptions / sizeof kValuedOptions[0];

// The usage lines of the help screen: the requests follow the options.
class UsageFormatter : public CLI::Formatter {
 public:
  // Replaces CLI11's own usage line, which knows nothing of the requests, as they are not declared
  // to it.
  std::string make_usage(const CLI::App*, std::string) const override {
    return "\nusage: pellixsim [options] request...\n"
           "       pellixsim demo\n"
           "       pellixsim --help\n";
  }
};

// The program's options on a CLI11 application; the requests stay extras, in their order.
struct Options {
  CLI::App app{
      "Starts a build of the driver on the simulated machine with the Pellix card, carries\n"
      "out the requests in order and prints what each gave, then a summary.",
      "pellixsim"};
  // CLI11 keeps references to these strings and to the flags below, so they have to stay in place
  // as long as app is in use.
  std::string values[kValuedCount];
  // Tells whether an option was given at all, through count(). The string can't tell: "--options="
  // is given and empty.
  CLI::Option* given[kValuedCount] = {};
  bool trace = false;
  bool hex = false;
  bool dump = false;
  bool fold = false;
  bool printRegistry = false;
  bool printConfig = false;
  bool completion = false;

  Options() {
    // Words that CLI11 does not know are collected instead of refused. The requests, --target and
    // --card reach the Parser this way in their order, and the Parser refuses what it does not
    // know either.
    app.allow_extras();
    app.footer(kRequestHelp);
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(20);
    app.formatter(formatter);
    for (size_t i = 0; i < kValuedCount; ++i) {
      // TakeLast makes a repeated option valid with its last value; by default CLI11 treats the
      // repetition as an error. Each option thus reaches the Parser once at most.
      given[i] = app.add_option(kValuedOptions[i].name, values[i], kValuedOptions[i].help)
                     ->type_name(kValuedOptions[i].type)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    app.add_flag("--trace", trace, "print every register access and port-driver event");
    app.add_flag("--hex", hex, "show the bytes of every reply in hex, besides its summary");
    app.add_flag("--trace-fold", fold,
                 "fold runs of the same access (status polls) into one trace line with a count\n"
                 "(implies --trace)");
    app.add_flag("--print-registry", printRegistry,
                 "after the run, print the registry of the build's system (Windows NT or 9x),\n"
                 "one key or value a line with its full path, type and data");
    app.add_flag("--print-config", printConfig,
                 "after HwFindAdapter, print the adapter configuration it returned to the port\n"
                 "driver (PORT_CONFIGURATION_INFORMATION) and its access ranges");
    app.add_flag("--dump-machine", dump,
                 "print the machine the options describe as a machine file, and stop");
    app.add_flag("--completion-script", completion,
                 "print a bash completion script for pellixsim, and stop");
  }
};

// The arguments as CLI11 is to read them, in reverse order (its parse takes them from the
// back). CLI11 reads a valued option written "--name=" with nothing after the "=" as "--name"
// followed by the next argument; such an option has the empty value, and reaches CLI11 as
// "--name" and an empty argument. Past "--" nothing is an option.
std::vector<std::string> ForCli11(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options = true;
  for (const std::string& arg : args) {
    // Turns false at the first "--" and stays so.
    options = options && arg != "--";
    const bool emptyValue = options && arg.size() > 3 && arg.compare(0, 2, "--") == 0 &&
                            arg.find('=') == arg.size() - 1;
    // Limited to the options declared with a value. "--target=" is left whole, since it goes
    // through CLI11 as an extra and requestsOf() splits it.
    if (emptyValue && std::any_of(std::begin(kValuedOptions), std::end(kValuedOptions),
                                  [&](const ValuedOption& o) {
                                    return arg.compare(0, arg.size() - 1, o.name) == 0;
                                  })) {
      // "--options=" becomes the two arguments "--options" and an empty one, in this order; the
      // reversal at the end applies to both.
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return {out.rbegin(), out.rend()};
}

// Words for a bash word list, separated by blanks.
template <typename Range, typename Word>
std::string WordList(const Range& range, Word word) {
  std::string list;
  for (const auto& item : range) {
    list += (list.empty() ? "" : " ") + std::string(word(item));
  }
  return list;
}

}  // namespace

bool SplitScriptLine(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t at = 0;
  while (at < line.size()) {
    char c = line[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    // A comment may begin at a word's start, as here, or directly after a word, as in the inner
    // loop.
    if (c == '#') {
      break;
    }
    std::string word;
    bool quoted = false;
    // Quotes may open and close in the middle of a word, and blanks between them belong to it: a"b
    // c"d is the one word "ab cd".
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      char d = line[at++];
      if (d == '"') {
        quoted = !quoted;
      } else if (quoted && d == '\\' && at < line.size()) {
        word += line[at++];
      } else if (!quoted && d == '#') {
        // Ends both loops while keeping the word read so far: "read#x" gives "read". Between
        // quotes a # is plain text.
        at = line.size();
      } else {
        word += d;
      }
    }
    if (quoted) {
      *error = "a quote is not closed";
      return false;
    }
    // The word may be empty: "" in a script is an empty argument, as it is in a shell.
    words->push_back(std::move(word));
  }
  return true;
}

std::string UsageText() {
  Options options;
  return options.app.help();
}

const char* ExpectWord(ExpectKind kind) {
  for (const auto& [k, word] : kExpectNames) {
    if (k == kind) {
      return word;
    }
  }
  return "?";
}

// Builds the script from the declared options and the name tables, so that the completion follows
// them when a word is added. The Options object exists only to be asked for its options.
std::string CompletionScript() {
  Options options;
  std::vector<std::string> flags, valued;
  for (const CLI::Option* o : options.app.get_options()) {
    // An option that expects no value is a flag. The script needs the two apart, because after an
    // option with a value it must not offer requests. CLI11 returns the names without their
    // dashes.
    std::vector<std::string>& list = o->get_expected_max() == 0 ? flags : valued;
    for (const std::string& name : o->get_snames()) {
      list.push_back("-" + name);
    }
    for (const std::string& name : o->get_lnames()) {
      list.push_back("--" + name);
    }
  }
  valued.push_back("--target");  // read with the requests, in their order
  valued.push_back("--card");
  // Added by hand: the alias that RequestNamed knows, and words that are no requests of the table.
  std::string requests =
      WordList(kRequestNames, [](const RequestName& n) { return n.word; }) + " tur demo help";
  std::string builds = WordList(sim::kAllBuilds, [](const sim::DriverBuild* b) { return b->name; });
  std::string faults = FaultKindWords(" ");
  // The function splits COMP_LINE at blanks itself, because bash also cuts its words at colons and
  // the whole of "disk:FILE" is needed. A blank at the end adds an empty word, the one about to be
  // typed. The last part takes off the text up to the colon again, as bash replaces just what
  // follows it. The lists are joined with blanks into quoted strings, so no word may hold a blank
  // or a single quote.
  std::string script =
      "# bash completion for pellixsim, made by `pellixsim --completion-script`.\n"
      "#   source tools/pellixsim-completion.bash   (or copy it to\n"
      "#   ~/.local/share/bash-completion/completions/pellixsim)\n"
      "_pellixsim() {\n"
      "  local line=${COMP_LINE:0:COMP_POINT}\n"
      "  local -a words\n"
      "  read -ra words <<< \"$line\"\n"
      "  [[ $line == *[[:blank:]] ]] && words+=(\"\")\n"
      "  local n=${#words[@]} cur='' prev='' before=''\n"
      "  ((n > 0)) && cur=${words[n - 1]}\n"
      "  ((n > 1)) && prev=${words[n - 2]}\n"
      "  ((n > 2)) && before=${words[n - 3]}\n"
      "  local flags='" +
      WordList(flags, [](const std::string& w) { return w; }) +
      "'\n"
      "  local valued='" +
      WordList(valued, [](const std::string& w) { return w; }) +
      "'\n"
      "  local requests='" +
      requests +
      "'\n"
      "  local -a found=()\n"
      "  local files=0\n"
      "  case $prev in\n"
      "    --machine|--registry|insert-disc|from|to) files=1 ;;\n"
      "    --build) found=(" +
      builds +
      ") ;;\n"
      "    --nt) found=(4.0 5.0) ;;\n"
      "    --target|--card) found=(0 1) ;;\n"
      "    --trace-only) found=(" +
      WordList(kTraceItems, [](const TraceItem& t) { return t.word; }) +
      ") ;;\n"
      "    --dev0|--dev1)\n"
      "      if [[ $cur == disk:* || $cur == cdrom:* ]]; then\n"
      "        local kind=${cur%%:*}\n"
      "        local f\n"
      "        while IFS= read -r f; do found+=(\"$kind:$f\"); done < <(compgen -f -- "
      "\"${cur#*:}\")\n"
      "      else\n"
      "        found=(disk: mem: cdrom cdrom: tape none)\n"
      "      fi ;;\n"
      "    fault) found=(" +
      faults +
      ") ;;\n"
      "    expect) found=(" +
      WordList(kExpectNames, [](const auto& e) { return e.second; }) +
      ") ;;\n"
      "    adapter-state) found=(save restore) ;;\n"
      "    register)\n"
      "      [[ $before == expect ]] && found=(" +
      WordList(kRegisters, [](const NamedRegister& r) { return r.name; }) +
      ") ;;\n"
      "    *)\n"
      "      if [[ $before == register ]]; then\n"
      "        found=(written read not-written not-read)\n"
      "      elif [[ \" $valued \" == *\" $prev \"* ]]; then\n"
      "        :\n"
      "      elif [[ $cur == -* ]]; then\n"
      "        found=($flags $valued)\n"
      "      else\n"
      "        found=($requests)\n"
      "        files=1\n"
      "      fi ;;\n"
      "  esac\n"
      "  COMPREPLY=()\n"
      "  local w\n"
      "  for w in \"${found[@]}\"; do [[ $w == \"$cur\"* ]] && COMPREPLY+=(\"$w\"); done\n"
      "  if ((files)); then\n"
      "    while IFS= read -r w; do COMPREPLY+=(\"$w\"); done < <(compgen -f -- \"$cur\")\n"
      "    compopt -o filenames 2>/dev/null\n"
      "  fi\n"
      "  # Bash splits the word at a colon (disk:FILE): offer only what follows the last one.\n"
      "  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then\n"
      "    local head=${cur%:*}:\n"
      "    COMPREPLY=(\"${COMPREPLY[@]#\"$head\"}\")\n"
      "  fi\n"
      "  [[ $cur == disk: || $cur == mem: || $cur == cdrom: ]] && compopt -o nospace 2>/dev/null\n"
      "  for w in \"${COMPREPLY[@]}\"; do [[ $w == *: ]] && compopt -o nospace 2>/dev/null; done\n"
      "  return 0\n"
      "}\n"
      "complete -F _pellixsim pellixsim\n";
  return script;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> reversed = ForCli11(args);
  try {
    options.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 throws for --help as well. CallForHelp derives from ParseError, so its handler has to
    // stand first or a call for help would end as an error.
    ParseResult help;
    help.help = true;
    return help;
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // This message begins with the option's name and a colon; the name alone is kept and the
    // reason put in this program's words.
    if (e.get_name() == "ArgumentMismatch") {
      return {std::nullopt, what.substr(0, what.find(':')) + " needs a value"};
    }
    return {std::nullopt, Escaped(what)};
  }
  if (options.completion) {
    ParseResult completion;
    completion.completion = true;
    return completion;
  }
  std::vector<std::pair<std::string, std::string>> given;
  // Passes on just the options that were given, so a default or the machine file's value is not
  // overwritten by an empty string.
  for (size_t i = 0; i < kValuedCount; ++i) {
    if (options.given[i]->count() != 0) {
      given.emplace_back(kValuedOptions[i].name, options.values[i]);
    }
  }
  std::vector<std::string> extras = options.app.remaining();
  // One operand that is no request word but "-" or an existing file: the script of the run. After
  // "--" (CLI11 keeps the first one among the extras) its name may begin with '-'.
  const bool marked = extras.size() == 2 && extras[0] == "--";
  const std::string* operand = extras.size() == 1 ? &extras[0] : marked ? &extras[1] : nullptr;
  // A request word wins over a file of the same name. A name that does not exist is not taken as a
  // script but goes to the Parser as a request, which reports it as unknown. Without "--", a name
  // that begins with "-" is left to be reported as an option.
  const bool script = operand != nullptr && !RequestNamed(*operand) &&
                      (*operand == "-" || ((marked || operand->rfind('-', 0) != 0) &&
                                           ::access(operand->c_str(), F_OK) == 0));
  // Needs a name because the Parser keeps a reference to it while run() works.
  const std::vector<std::string> none;
  const bool trace = options.trace || options.fold;
  ParseResult result = (script ? Parser(none, operand) : Parser(extras))
                           .run(given, trace, options.hex, options.dump);
  // These settings are not known to the Parser and are added once the plan stands. Folding already
  // counts as tracing in the call above, and a traceFold that the plan has is kept.
  if (result.plan) {
    result.plan->traceFold = result.plan->traceFold || options.fold;
    result.plan->printRegistry = options.printRegistry;
    result.plan->printConfig = options.printConfig;
  }
  return result;
}

// Reads a script from memory with the default machine and no options. The name serves for messages
// and the plan's script file; the text is used in place of that file, which is not opened.
ParseResult ParseScriptText(std::string_view text, const std::string& name) {
  const std::vector<std::string> none;
  return Parser(none, &name, &text).run({}, false, false, false);
}

// For a caller that wants the machine alone: it takes the same options as the command line but no
// requests, and the last argument of run() allows the request list to be empty.
ParseResult ParseMachineOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> reversed = ForCli11(args);
  try {
    options.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // There is no separate handler for --help here, so it ends in this branch like a mistake.
    return {std::nullopt, Escaped(e.what())};
  }
  std::vector<std::string> extras = options.app.remaining();
  // The extras hold the requests and also --target and --card, none of which describes a machine.
  if (!extras.empty()) {
    return {std::nullopt, "not a machine option: " + Quoted(extras.front())};
  }
  if (options.trace || options.hex || options.dump || options.fold || options.printRegistry ||
      options.printConfig) {
    return {std::nullopt, "only the machine's options can be given here"};
  }
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 0; i < kValuedCount; ++i) {
    if (options.given[i]->count() != 0) {
      given.emplace_back(kValuedOptions[i].name, options.values[i]);
    }
  }
  std::vector<std::string> none;
  return Parser(none).run(given, false, false, false, false);
}

}  // namespace pellix::cli
