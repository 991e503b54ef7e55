// nbdkit-pellix-plugin: an nbdkit plugin that serves one disk or CD-ROM of a simulated machine
// over NBD. The machine is the one pellixsim runs (a machine file, or the command line's
// shorthands as key=value parameters); every read and write of a client goes through the chosen
// driver build, the substitute port driver and the simulated card (sim/nbd/block_export.h), so
// the image file behind the disk is written only by the simulated disk.
//
//   nbdkit build/sim/nbd/nbdkit-pellix-plugin.so machine=disk.toml target=0
//   nbdkit build/sim/nbd/nbdkit-pellix-plugin.so dev0=disk:disk.img build=w9x_pc16 options=mmio
//
// The machine is driven by one request at a time (thread model SERIALIZE_ALL_REQUESTS): the
// port driver hands the driver one request at a time, and every connection sees the same disk.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench/bench.h"
#include "sim/cli/arguments.h"
#include "sim/cli/run.h"
#include "sim/hw/ata_disk.h"
#include "sim/nbd/block_export.h"

#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS

namespace {

using pellix::cli::DeviceKind;

// The plugin's parameters beside target=N: pellixsim's options, the same words without "--".
struct Parameter {
  const char* key;
  const char* option;
};
constexpr Parameter kParameters[] = {
    {"machine", "--machine"}, {"build", "--build"},
    {"nt", "--nt"},           {"options", "--options"},
    {"dev0", "--dev0"},       {"dev1", "--dev1"},
    {"limit", "--limit"},     {"entry-limit", "--entry-limit"},
};
constexpr char kParameterList[] =
    "machine=FILE, target=N, card=N, build=NAME, nt=VERSION, options=TEXT, dev0=DEVICE, "
    "dev1=DEVICE, "
    "limit=SECONDS, entry-limit=SECONDS";

// The server: what the parameters said, then the machine running and the device it serves.
struct Server {
  std::vector<std::string> options;  // in pellixsim's words: --dev0=disk:a.img ...
  uint8_t target = 0;
  uint8_t card = 0;
  std::optional<pellix::cli::Plan> plan;
  std::string description;
  // Declared before the bench so that it outlives it: a request that never completed stays the
  // port driver's.
  std::unique_ptr<pellix::nbd::BlockExport> disk;
  std::unique_ptr<pellix::sim::Bench> bench;
};
Server* server = nullptr;

Server& TheServer() {
  if (server == nullptr) {
    server = new Server;
  }
  return *server;
}

void PellixUnload() {
  delete server;
  server = nullptr;
}

// A message of pellixsim's parser opens with the option it concerns ("--limit: ..."); the user
// gave the parameter ("limit=0"), so the message names that.
std::string InParameterWords(const std::string& message) {
  for (const Parameter& p : kParameters) {
    const size_t length = std::char_traits<char>::length(p.option);
    if (message.compare(0, length, p.option) == 0 &&
        (message.size() == length || message[length] == ' ' || message[length] == ':')) {
      return p.key + message.substr(length);
    }
  }
  return message;
}

int PellixConfig(const char* key, const char* value) {
  Server& s = TheServer();
  std::string k = key;
  if (k == "target" || k == "card") {
    uint64_t number = 0;
    pellix::cli::NumberRead read = pellix::cli::ReadNumber(value, 1, &number);
    if (read == pellix::cli::NumberRead::NotANumber) {
      nbdkit_error("%s must be 0 or 1, not %s", key, pellix::cli::Quoted(value).c_str());
      return -1;
    }
    if (read == pellix::cli::NumberRead::OutOfRange) {
      nbdkit_error("%s: %s", key,
                   pellix::cli::OutOfRange(pellix::cli::Quoted(value), "0 or 1").c_str());
      return -1;
    }
    (k == "target" ? s.target : s.card) = static_cast<uint8_t>(number);
    return 0;
  }
  for (const Parameter& p : kParameters) {
    if (k == p.key) {
      // Joined to its option, so that a value starting with '-' stays a value and an empty one
      // ("options=": an empty option string) is the empty value.
      s.options.push_back(std::string(p.option) + "=" + value);
      return 0;
    }
  }
  nbdkit_error("unknown parameter %s (the plugin takes %s)", pellix::cli::Quoted(k).c_str(),
               kParameterList);
  return -1;
}

int PellixConfigComplete() {
  Server& s = TheServer();
  pellix::cli::ParseResult parsed = pellix::cli::ParseMachineOptions(s.options);
  if (!parsed.plan) {
    nbdkit_error("%s", InParameterWords(parsed.error).c_str());
    return -1;
  }
  if (s.card == 1 && !parsed.plan->machine.secondCard) {
    nbdkit_error(
        "card=1 names the second card, but the machine has one card (a machine file's "
        "[card1] describes the second)");
    return -1;
  }
  const pellix::cli::DeviceChoice& device = parsed.plan->device(s.card, s.target);
  if (device.kind == DeviceKind::None) {
    nbdkit_error(
        "target %u has no device (give dev%u=disk:IMAGE or dev%u=cdrom:ISO, or a machine file "
        "with [dev%u])",
        s.target, s.target, s.target, s.target);
    return -1;
  }
  if (device.kind == DeviceKind::Tape) {
    nbdkit_error("target %u is a tape drive: only a disk or a CD-ROM can be served", s.target);
    return -1;
  }
  if (device.kind == DeviceKind::Cdrom && device.path.empty() && !device.builtInDisc) {
    nbdkit_error("target %u is a CD-ROM with an empty tray (give dev%u=cdrom:ISO)", s.target,
                 s.target);
    return -1;
  }
  s.plan = std::move(parsed.plan);
  return 0;
}

// The machine starts before the server takes connections, so that anything wrong with it ends
// nbdkit with its message.
int PellixGetReady() {
  Server& s = TheServer();
  const pellix::cli::Plan& plan = *s.plan;
  s.bench = std::make_unique<pellix::sim::Bench>(*plan.build, pellix::cli::BenchSetupFor(plan));
  // Before the images open: a second device on a written image would find it locked.
  if (std::string shared = pellix::cli::SharedImage(plan); !shared.empty()) {
    nbdkit_error("%s", shared.c_str());
    return -1;
  }
  // Every card's devices, so that each adapter starts as pellixsim starts it.
  pellix::cli::Attached served;
  for (uint8_t card = 0; card < s.bench->cardCount(); ++card) {
    for (uint8_t position = 0; position < 2; ++position) {
      pellix::cli::Attached a =
          pellix::cli::AttachDevice(*s.bench, position, plan.device(card, position), card);
      if (!a.error.empty()) {
        nbdkit_error("%s", a.error.c_str());
        return -1;
      }
      if (card == s.card && position == s.target) {
        served = a;
      }
    }
  }
  // A driver entry that never returns cannot be left: the server stops with the reason.
  s.bench->onStuckEntry(
      [](const char* entry, const std::string& doing) {
        nbdkit_error("the driver entry %s is %s; the server stops", entry, doing.c_str());
        std::_Exit(EXIT_FAILURE);
      },
      plan.entryLimit);
  s.bench->start();
  if (!s.bench->ready(s.card)) {
    nbdkit_error(
        "the adapter%s did not start (%s)", s.card == 1 ? " of card 1" : "",
        !s.bench->found(s.card) ? "HwFindAdapter found no adapter" : "HwInitialize failed");
    return -1;
  }
  const pellix::cli::DeviceChoice& device = plan.device(s.card, s.target);
  pellix::nbd::ExportSettings settings;
  settings.card = s.card;
  settings.requestLimit = plan.requestLimit;
  settings.readOnly = device.readOnly;
  if (device.kind == DeviceKind::ImageDisk || device.kind == DeviceKind::MemoryDisk) {
    settings.medium = &static_cast<pellix::sim::AtaDisk*>(served.device)->store();
  }
  std::string error;
  s.disk = pellix::nbd::BlockExport::open(*s.bench, s.target, settings, &error);
  if (!s.disk) {
    nbdkit_error("%s", error.c_str());
    return -1;
  }
  s.description = pellix::cli::BuildHeading(
                      *plan.build, plan.ntVersion.value_or(pellix::sim::kWindows2000).major) +
                  (s.card == 1 ? ", card 1" : "") + ", target " + std::to_string(s.target) + ": " +
                  served.description;
  nbdkit_debug("%s", s.description.c_str());
  return 0;
}

void* PellixOpen(int /*readonly*/) {
  return &TheServer();
}

int64_t PellixGetSize(void* /*handle*/) {
  return static_cast<int64_t>(TheServer().disk->size());
}

int PellixCanWrite(void* /*handle*/) {
  return TheServer().disk->readOnly() ? 0 : 1;
}

int PellixCanFlush(void* /*handle*/) {
  return TheServer().disk->readOnly() ? 0 : 1;
}

int PellixIsRotational(void* /*handle*/) {
  return 0;
}

// One machine behind every connection, one request at a time: a flush on any connection covers
// the writes of all.
int PellixCanMultiConn(void* /*handle*/) {
  return 1;
}

// Any byte range is served; whole blocks avoid the read-modify-write of a partial block.
int PellixBlockSize(void* /*handle*/, uint32_t* minimum, uint32_t* preferred, uint32_t* maximum) {
  *minimum = 1;
  *preferred = TheServer().disk->blockBytes();
  *maximum = 0xFFFFFFFF;
  return 0;
}

const char* PellixExportDescription(void* /*handle*/) {
  return TheServer().description.c_str();
}

int Answer(const pellix::nbd::Result& r) {
  if (r.ok()) {
    return 0;
  }
  nbdkit_error("%s", r.message.c_str());
  nbdkit_set_error(r.error);
  return -1;
}

int PellixPread(void* /*handle*/, void* buffer, uint32_t count, uint64_t offset,
                uint32_t /*flags*/) {
  return Answer(TheServer().disk->read(buffer, count, offset));
}

int PellixPwrite(void* /*handle*/, const void* buffer, uint32_t count, uint64_t offset,
                 uint32_t /*flags*/) {
  return Answer(TheServer().disk->write(buffer, count, offset));
}

int PellixFlush(void* /*handle*/, uint32_t /*flags*/) {
  return Answer(TheServer().disk->flush());
}

static_assert(pellix::sim::Bench::kRequestLimit == 177'000'000, "limit= in config_help");
static_assert((pellix::sim::Bench::kEntryLimit + 999'999) / 1'000'000 == 397,
              "entry-limit= in config_help");

nbdkit_plugin MakePlugin() {
  nbdkit_plugin p{};
  p.name = "pellix";
  p.longname = "Pellix card bench";
  p.version = "1";
  p.description = "Serves a disk or CD-ROM of the simulated Pellix machine through a driver build.";
  p.unload = PellixUnload;
  p.config = PellixConfig;
  p.config_complete = PellixConfigComplete;
  p.config_help =
      "machine=FILE        the machine file (TOML) of pellixsim --machine\n"
      "target=N            the device served: 0 (default) or 1\n"
      "card=N              its card: 0 (default) or 1 (a machine file's [card1])\n"
      "build=NAME          w9x_cardbus, nt_cardbus (default), w9x_pc16, nt_pc16\n"
      "nt=VERSION          Windows NT builds: 4.0 or 5.0 (default)\n"
      "options=TEXT        the driver's option string\n"
      "dev0=DEVICE         disk:IMAGE[,ro,removable,chs], mem:SIZE, cdrom:ISO (default mem:8M)\n"
      "dev1=DEVICE         the same for position 1 (default none)\n"
      "limit=SECONDS       virtual time one request block may take (default 177)\n"
      "entry-limit=SECONDS virtual time one driver entry may run (default 397)";
  p.magic_config_key = "machine";
  p.get_ready = PellixGetReady;
  p.open = PellixOpen;
  p.get_size = PellixGetSize;
  p.can_write = PellixCanWrite;
  p.can_flush = PellixCanFlush;
  p.is_rotational = PellixIsRotational;
  p.can_multi_conn = PellixCanMultiConn;
  p.block_size = PellixBlockSize;
  p.export_description = PellixExportDescription;
  p.pread = PellixPread;
  p.pwrite = PellixPwrite;
  p.flush = PellixFlush;
  p.errno_is_preserved = 0;
  return p;
}

nbdkit_plugin plugin = MakePlugin();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
