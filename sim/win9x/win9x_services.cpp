/*
 * Answers registry, physical-memory mapping and PCI BIOS calls from in-memory state, and logs them
 * with their results, refusals included. A registry handle is issued by regOpenKey, resolved
 * through keyOf and dropped by regCloseKey, while the path-based helpers reach the same tree
 * without handles, injected failures or log entries. That lets a test prepare keys beforehand and
 * read back what a driver wrote. The PCI bus and memory space are borrowed pointers, so they must
 * outlive the calls that use them.
 */
#include "sim/win9x/win9x_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/hw/address_token.h"
#include "sim/hw/memory_space.h"
#include "sim/hw/pci_bus.h"

namespace pellix::sim::w9x {

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string Text(PCSTR s) {
  return s == nullptr ? std::string() : std::string(s);
}

// A registry path as a caller gives it: a leading '\' is allowed and dropped.
std::string_view Relative(std::string_view path) {
  if (!path.empty() && path.front() == '\\') {
    path.remove_prefix(1);
  }
  return path;
}

// A key's path below HKEY_LOCAL_MACHINE ("" for the root).
std::string PathBelowRoot(const RegistryKey& key) {
  // The recursion ends at the key without a parent, whose own name is left out, so a key B under A
  // gives "A\B".
  if (key.parent() == nullptr) {
    return {};
  }
  std::string parent = PathBelowRoot(*key.parent());
  return parent.empty() ? key.name() : parent + "\\" + key.name();
}

}  // namespace

Win9xServices::Win9xServices() : registry_("HKEY_LOCAL_MACHINE", false) {
  nodes_[kRootDevNode] = Node{0, "Enum\\Root\\HTREE\\0000", std::nullopt};
  registry_.ensure(nodes_[kRootDevNode].hardwareKey);
  // Present from the start, so a driver can open the class branch on a fresh instance.
  registry_.ensure("System\\CurrentControlSet\\Services\\Class");
}

Win9xServices::~Win9xServices() = default;

// ---- Registry ----

void Win9xServices::setValue(std::string_view path, std::string_view name, ULONG type,
                             std::vector<uint8_t> data) {
  registry_.ensure(Relative(path))->setValue(name, type, std::move(data));
}

void Win9xServices::setString(std::string_view path, std::string_view name, std::string_view text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  // The terminating zero is part of the stored data: "AB" takes 3 bytes.
  data.push_back(0);
  setValue(path, name, REG_SZ, std::move(data));
}

// Null means that either the key or the value is missing. The pointer refers to the key's own
// value; valueData gives a copy to keep.
const RegistryValue* Win9xServices::value(std::string_view path, std::string_view name) const {
  auto key = registry_.find(Relative(path));
  return key ? key->value(name) : nullptr;
}

std::optional<std::vector<uint8_t>> Win9xServices::valueData(std::string_view path,
                                                             std::string_view name) const {
  const RegistryValue* v = value(path, name);
  if (v == nullptr) {
    return std::nullopt;
  }
  return v->data;
}

void Win9xServices::failRegistry(RegistryOp op, std::string_view path, LONG result, int times) {
  registryFaults_.push_back({op, std::string(Relative(path)), result, times});
}

// The first matching entry in the order added wins, and an empty path matches any key. With times
// = 2, the first call leaves 1, the second removes the entry and the third goes through; a
// negative count is never lowered.
std::optional<LONG> Win9xServices::registryFault(RegistryOp op, const std::string& path) {
  for (auto it = registryFaults_.begin(); it != registryFaults_.end(); ++it) {
    if (it->op != op || it->remaining == 0 ||
        (!it->path.empty() && !RegistryNamesEqual(it->path, path))) {
      continue;
    }
    // Read before the erase below, which invalidates the iterator.
    LONG result = it->result;
    if (it->remaining > 0 && --it->remaining == 0) {
      registryFaults_.erase(it);
    }
    return result;
  }
  return std::nullopt;
}

// HKEY_LOCAL_MACHINE works without an entry in keys_. Any other value must be a handle that is
// still open.
std::shared_ptr<RegistryKey> Win9xServices::keyOf(HKEY key) const {
  if (key == HKEY_LOCAL_MACHINE) {
    return registry_.find("");
  }
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : it->second;
}

LONG Win9xServices::regOpenKey(HKEY key, PCSTR subKey, PHKEY result) {
  RegistryCall call;
  call.op = RegistryOp::Open;
  std::shared_ptr<RegistryKey> base = keyOf(key);
  // Copied into a string at once, because the view points into a temporary that ends with this
  // statement.
  std::string sub(Relative(Text(subKey)));
  std::string basePath = base ? PathBelowRoot(*base) : std::string();
  call.path = basePath.empty() ? sub : sub.empty() ? basePath : basePath + "\\" + sub;
  if (result == nullptr) {
    call.result = ERROR_INVALID_PARAMETER;
  } else if (!base) {
    // A bad handle or null result is refused before the fault lookup, so such calls do not use up
    // an injected failure.
    call.result = ERROR_BADKEY;
  } else if (auto fault = registryFault(call.op, call.path)) {
    call.result = *fault;
  } else {
    std::shared_ptr<RegistryKey> target = base;
    // An empty subkey skips the loop, which yields a second handle to the base key itself.
    for (std::string_view part :
         sub.empty() ? std::vector<std::string_view>{} : RegistryTree::split(sub)) {
      target = part.empty() ? nullptr : target->subkey(part);
      if (!target) {
        break;
      }
    }
    if (!target) {
      call.result = ERROR_FILE_NOT_FOUND;
    } else {
      // Every open gets a new number, even for the same key: 0x00C10004, then 0x00C10008. Numbers
      // are not reused, so a closed handle keeps answering ERROR_BADKEY.
      HKEY handle = nextKey_;
      nextKey_ += 4;
      keys_[handle] = target;
      *result = handle;
    }
  }
  registryCalls_.push_back(call);
  return call.result;
}

LONG Win9xServices::regCloseKey(HKEY key) {
  RegistryCall call;
  call.op = RegistryOp::Close;
  auto it = keys_.find(key);
  if (key == HKEY_LOCAL_MACHINE) {
    call.result = ERROR_SUCCESS;  // a predefined key is never closed
  } else if (it == keys_.end()) {
    call.result = ERROR_BADKEY;
  } else {
    // The path has to be taken before the entry is erased. Only the handle goes; the key stays in
    // the tree.
    call.path = PathBelowRoot(*it->second);
    keys_.erase(it);
  }
  registryCalls_.push_back(call);
  return call.result;
}

LONG Win9xServices::regSetValueEx(HKEY key, PCSTR valueName, ULONG type, const BYTE* data,
                                  ULONG length) {
  RegistryCall call;
  call.op = RegistryOp::SetValue;
  call.valueName = Text(valueName);
  call.type = type;
  std::shared_ptr<RegistryKey> target = keyOf(key);
  if (target) {
    call.path = PathBelowRoot(*target);
  }
  if (!target) {
    call.result = ERROR_BADKEY;
  } else if (data == nullptr && length != 0) {
    // Null data is accepted with length 0 and stores an empty value.
    call.result = ERROR_INVALID_PARAMETER;
  } else if (auto fault = registryFault(call.op, call.path)) {
    call.result = *fault;
  } else {
    call.data.assign(data, data + length);
    target->setValue(call.valueName, type, call.data);
  }
  registryCalls_.push_back(call);
  return call.result;
}

// ---- Memory mapping ----

void Win9xServices::failMapping(ULONG_PTR result, int times) {
  // Replaces any earlier setting instead of queueing behind it; times = 0 switches the failure
  // off.
  mapFailure_ = result;
  mapFailures_ = times;
}

ULONG_PTR Win9xServices::mapPhysToLinear(ULONG physical, ULONG length, ULONG flags) {
  MapCall call{physical, length, flags, MAP_PHYS_TO_LINEAR_FAILED};
  // One past the last byte, in 64 bits so that the sum cannot wrap: 0xFFFFF000 + 0x1000 gives
  // 0x100000000, which is still accepted, and one byte more is refused.
  uint64_t end = uint64_t{physical} + length;
  // Comes before the range checks, so a call with a bad length also uses up one of the counted
  // failures.
  if (mapFailures_ != 0) {
    if (mapFailures_ > 0) {
      --mapFailures_;
    }
    call.result = mapFailure_;
  } else if (length == 0 || end > 0x100000000ull) {
    call.result = MAP_PHYS_TO_LINEAR_FAILED;
  } else if (memory_ != nullptr &&
             (!memory_->mapped(physical) || !memory_->mapped(static_cast<ULONG>(end - 1)))) {
    call.result = MAP_PHYS_TO_LINEAR_FAILED;
  } else {
    call.result = reinterpret_cast<ULONG_PTR>(MemoryToken(physical));
  }
  mapCalls_.push_back(call);
  return call.result;
}

// ---- Real-mode interrupts: the PCI BIOS ----

void Win9xServices::pciBios(VXD_REGS& r) const {
  switch (r.Al()) {
    case PCI_BIOS_PRESENT:
      r.Edx = 0x20494350;  // "PCI "
      r.SetAh(PCI_SUCCESSFUL);
      r.SetAl(0x01);    // configuration mechanism 1
      r.SetBx(0x0210);  // interface level 2.10
      r.SetCl(0x0F);    // last bus number
      r.SetCarry(false);
      return;
    case PCI_FIND_DEVICE: {
      PciLocation found;
      // Refused before the bus is searched, since 0xFFFF is what an empty slot reads as and no
      // vendor has it.
      if (r.Dx() == 0xFFFF) {
        r.SetAh(PCI_BAD_VENDOR_ID);
        r.SetCarry(true);
      } else if (pciBus_ != nullptr && pciBus_->find(r.Dx(), r.Cx(), r.Si(), &found)) {
        r.SetAh(PCI_SUCCESSFUL);
        r.SetBh(static_cast<UCHAR>(found.bus));
        // Device in bits 7 to 3, function in bits 2 to 0: device 3, function 1 gives 0x19.
        r.SetBl(static_cast<UCHAR>(found.device << 3 | found.function));
        r.SetCarry(false);
      } else {
        // Also the answer when no bus is attached.
        r.SetAh(PCI_DEVICE_NOT_FOUND);
        r.SetCarry(true);
      }
      return;
    }
    default:
      r.SetAh(PCI_FUNC_NOT_SUPPORTED);
      r.SetCarry(true);
      return;
  }
}

void Win9xServices::execVxdInt(ULONG interrupt, PVXD_REGS registers) {
  InterruptCall call;
  call.interrupt = interrupt;
  // Copied first, because pciBios changes the registers in place.
  call.in = *registers;
  if (interrupt == PCI_BIOS_INTERRUPT && registers->Ah() == PCI_FUNCTION_ID && pciBios_) {
    pciBios(*registers);
    // Means that the PCI BIOS answered, not that it succeeded: an unsupported function is handled
    // too, with carry set.
    call.handled = true;
  } else {
    // Nothing answers: the registers come back unchanged, with carry set.
    registers->SetCarry(true);
  }
  call.out = *registers;
  interruptCalls_.push_back(call);
}

}  // namespace pellix::sim::w9x
