// The port driver's record of one adapter (internal to sim/port).
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/nt/substitute_nt_kernel.h"
#include "sim/port/substitute_port_driver.h"

namespace pellix::sim {

// Formats a trace or fault text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct PortDriver::Adapter {
  size_t index = 0;
  size_t offerIndex = 0;  // the offer it came from (the same for every call again)
  Registration registration;
  AdapterOffer offer;

  // The device extension; under Windows 9x inside the port driver's adapter record.
  std::unique_ptr<uint8_t[]> block;
  uint8_t* extension = nullptr;
  W9X_ADAPTER_RECORD* record = nullptr;

  PORT_CONFIGURATION_INFORMATION config = {};
  std::unique_ptr<uint64_t[]> rangeStorage;  // ACCESS_RANGE[] or packed 13-byte entries
  std::vector<char> argument;                // with its terminating zero; empty: none
  bool hasArgument = false;

  ULONG findResult = SP_RETURN_NOT_FOUND;
  SCSI_SUPPORTED_CONTROL_TYPE_LIST supported = {};
  BOOLEAN again = FALSE;
  bool initialized = false;

  // Plug and Play: no new request while a stop waits for those in progress; none, nor any
  // interrupt, timer or time-out, while the adapter is stopped.
  bool pausing = false;
  bool stopped = false;
  // The adapter's card left the system for good (surprise removal): no entry runs again.
  bool removed = false;
  // Windows NT: the "Scsi Port N" key the port driver wrote for the adapter.
  std::optional<unsigned> scsiPort;

  // Requests.
  bool readyForNext = false;
  Micros holdUntil = 0;  // no new request before this time (after a bus reset)
  std::deque<Pending> queue;
  std::map<PSCSI_REQUEST_BLOCK, std::unique_ptr<Held>> held;
  std::map<LuKey, std::unique_ptr<uint8_t[]>> units;
  Timer timer;

  // The uncached extension.
  std::unique_ptr<uint8_t[]> uncachedBlock;
  uint8_t* uncached = nullptr;
  ULONG uncachedLength = 0;

  // The interrupt connection.
  bool connected = false;
  KINTERRUPT_MODE mode = LevelSensitive;
  InterruptLine* line = nullptr;
  uint64_t seenEdges = 0;
  bool masked = false;     // after a storm, until the line drops or maskedUntil
  Micros maskedUntil = 0;  // the next tick after the storm: deliveries are tried again
  unsigned unclaimedStreak = 0;
  unsigned heldStreak = 0;

  bool luBusy(const LuKey& lu) const {
    for (const auto& [srb, h] : held) {
      if (!(h->lu < lu) && !(lu < h->lu)) {
        return true;
      }
    }
    return false;
  }
};

template <typename F>
inline auto PortDriver::entry(const char* name, F&& body, bool passive) -> decltype(body()) {
  Scope scope(*this);
  if (depth_ > 0) {
    fault(Format("%s entered while another driver entry runs", name));
  }
  // The Windows NT port driver runs the adapter's entries at a raised processor level, all but
  // HwFindAdapter.
  std::optional<nt::NtKernel::AtIrql> level;
  nt::NtKernel* kernel = nt::NtKernel::installed();
  if (settings_.flavour == PortFlavour::WindowsNt && kernel != nullptr) {
    level.emplace(*kernel, passive ? PASSIVE_LEVEL : DISPATCH_LEVEL);
  }
  // The watch of an entry that runs on and on: armed for this entry, dropped when it ends.
  std::optional<Clock::EventId> watch;
  if (entryWatch_ && depth_ == 0) {
    watch = machine_.clock.scheduleIn(entryLimit_, [this, name] {
      if (entryWatch_) {
        entryWatch_(name, Format("still running after %llu us of virtual time",
                                 static_cast<unsigned long long>(entryLimit_)));
      }
    });
  }
  if (depth_ == 0) {
    runningEntry_ = name;
    readsWithoutStall_ = 0;
  }
  ++depth_;
  ++entries_;
  if (observer_ != nullptr) {
    observer_->entered(name);
  }
  struct Leave {
    int& depth;
    Clock& clock;
    std::optional<Clock::EventId> watch;
    PortObserver* observer;
    const char* name;
    ~Leave() {
      --depth;
      if (watch) {
        clock.cancel(*watch);
      }
      if (observer != nullptr) {
        observer->left(name);
      }
    }
  } leave{depth_, machine_.clock, watch, observer_, name};
  return body();
}

}  // namespace pellix::sim
