// The PC Card part of the substitute: the Card Services entry and the Socket Services it hands
// out, over adapters with memory windows.
#include <algorithm>
#include <cstring>

#include "sim/win9x/win9x_services.h"

namespace pellix::sim::w9x {

namespace {
// Reasons in AH (Socket Services) or AX (Card Services) when carry is set.
constexpr UCHAR kBadAdapter = 0x01;
// Window functions also report this for an injected failure, so it does not prove that the window
// number was out of range.
constexpr UCHAR kBadWindow = 0x07;
constexpr UCHAR kBadFunction = 0x15;
constexpr UCHAR kBadArgument = 0x1B;
}  // namespace

// The returned number is the adapter's index in adapters_, the value callers later pass in AL.
UCHAR Win9xServices::addSocketAdapter(SocketAdapter adapter) {
  adapters_.push_back(std::move(adapter));
  return static_cast<UCHAR>(adapters_.size() - 1);
}

// Unlike a registry fault, an entry carries no count, so it keeps matching however often it has
// been hit.
void Win9xServices::failSocketCall(UCHAR function, UCHAR adapter, UCHAR window) {
  socketFaults_.push_back({function, adapter, window});
}

// 0xFF is a wildcard only in the stored fault. A call that concerns no window passes 0xFF as its
// window, so a fault stored for window 2 cannot match it, while one stored for 0xFF does.
bool Win9xServices::socketFault(UCHAR function, UCHAR adapter, UCHAR window) const {
  return std::any_of(socketFaults_.begin(), socketFaults_.end(), [&](const SocketFault& f) {
    return f.function == function && (f.adapter == 0xFF || f.adapter == adapter) &&
           (f.window == 0xFF || f.window == window);
  });
}

void Win9xServices::cardServices(UCHAR function, USHORT handle, PVOID arguments, USHORT length,
                                 PVXD_REGS result) {
  // The answer is built in a local record, so the log gets it even when the caller passes no
  // result.
  VXD_REGS r{};
  r.SetAl(function);
  r.SetDx(handle);
  r.SetCx(length);
  USHORT argument = 0;
  // The length is tested before the copy, so a short argument block is not read past its end.
  if (arguments != nullptr && length >= sizeof argument) {
    std::memcpy(&argument, arguments, sizeof argument);
  }
  if (!cardServices_ || function != CS_GET_SOCKET_SERVICES_FUNCTION || handle != 0 ||
      arguments == nullptr || length < sizeof argument ||
      argument != CS_SOCKET_SERVICES_ENTRY_ARGUMENT) {
    r.SetAx(kBadFunction);
    r.SetCarry(true);
  } else {
    // With Socket Services absent the call still succeeds, with carry clear and entry 0. Callers
    // have to test ESI as well as carry.
    r.Esi = socketServices_ ? kSocketServicesEntry : 0;
    r.SetAx(0);
    r.SetCarry(false);
  }
  if (result != nullptr) {
    *result = r;
  }
  cardCalls_.push_back({function, handle, length, r});
}

// Registers are both input and output and must not be null. The checks run from entry to adapter
// to injected failure to function to window, and the first that fails decides the reason in AH.
// Success clears carry but leaves AH alone, so only carry tells the two apart.
void Win9xServices::socketServices(ULONG entry, PVXD_REGS registers, PVOID ediBuffer) {
  VXD_REGS& r = *registers;
  // Taken before anything is changed: fail() overwrites AH, so later tests use call.function
  // instead of r.Ah().
  SocketCall call{r.Ah(), r.Al(), r.Bh(), r, {}};
  auto fail = [&](UCHAR reason) {
    r.SetAh(reason);
    r.SetCarry(true);
  };
  UCHAR number = r.Al();
  SocketAdapter* adapter = number < adapters_.size() ? &adapters_[number] : nullptr;
  UCHAR windowNumber = r.Bh();
  SocketWindow* window = adapter != nullptr && windowNumber < adapter->windows.size()
                             ? &adapter->windows[windowNumber]
                             : nullptr;
  bool windowCall = call.function == SS_GET_WINDOW || call.function == SS_SET_WINDOW;
  if (!socketServices_ || entry != kSocketServicesEntry) {
    fail(kBadFunction);
  } else if (adapter == nullptr) {
    fail(kBadAdapter);
  } else if (socketFault(call.function, number, windowCall ? windowNumber : 0xFF)) {
    // Injected failures come before the window lookup, so they also hit window numbers the adapter
    // does not have.
    fail(windowCall ? kBadWindow : kBadAdapter);
  } else if (call.function == SS_ADAPTER_INFORMATION) {
    r.SetCarry(false);
  } else if (call.function == SS_INQUIRE_ADAPTER) {
    USHORT size = 0;
    if (ediBuffer != nullptr) {
      // The caller states the size of its buffer in the buffer's first two bytes.
      std::memcpy(&size, ediBuffer, sizeof size);
    }
    if (ediBuffer == nullptr || size < 2 * sizeof(USHORT)) {
      fail(kBadArgument);
    } else {
      SS_ADAPTER_CHARACTERISTICS info{};
      info.BufferLength = size;
      info.DataLength = SS_INQUIRE_ADAPTER_LENGTH;
      // The copy stops at the smaller size: a 6-byte buffer gets the first 6 bytes of the record,
      // and a larger one keeps its tail unchanged.
      std::memcpy(ediBuffer, &info, std::min<size_t>(size, sizeof info));
      r.SetBh(static_cast<UCHAR>(adapter->windows.size()));
      r.SetBl(adapter->sockets);
      r.SetCarry(false);
    }
  } else if (!windowCall) {
    fail(kBadFunction);
  } else if (window == nullptr) {
    fail(kBadWindow);
  } else if (call.function == SS_GET_WINDOW) {
    r.SetDh(window->state);
    r.SetDl(window->speed);
    r.SetBl(window->flags);
    // Sizes travel in whole units, so a remainder below SS_WINDOW_UNIT is dropped here.
    r.SetCx(static_cast<USHORT>(window->size / SS_WINDOW_UNIT));
    r.Edi = (window->flags & SS_WINDOW_BASE_32) != 0 ? window->base : window->base / SS_WINDOW_UNIT;
    r.SetCarry(false);
  } else {
    SetWindowCall set{number, windowNumber, *window, {}};
    // All fields are replaced, so a caller changing one must pass back the others as SS_GET_WINDOW
    // gave them. The flags must be stored before the base, because they decide whether it is EDI
    // in bytes or DI in units.
    window->state = r.Dh();
    window->speed = r.Dl();
    window->flags = r.Bl();
    window->size = ULONG{r.Cx()} * SS_WINDOW_UNIT;
    window->base =
        (window->flags & SS_WINDOW_BASE_32) != 0 ? r.Edi : ULONG{r.Di()} * SS_WINDOW_UNIT;
    set.after = *window;
    setWindowCalls_.push_back(set);
    r.SetCarry(false);
  }
  // Refused calls reach this point too and are logged with their reason.
  call.out = r;
  socketCalls_.push_back(call);
}

}  // namespace pellix::sim::w9x
