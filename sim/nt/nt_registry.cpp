/*
 * Simulates the Windows NT registry services for driver code by turning native paths, handles and
 * RTL_REGISTRY bases into nodes of an in-memory key tree. A service call fills a RegistryCall,
 * resolves its name or handle, does the work and ends in log, which records the call and returns
 * its status. Calls other than ZwClose let an injected fault replace the result before any work is
 * done. The test-side methods reach the same tree through key and createKey, without handles,
 * access checks, faults or log entries. A reboot drops the open handles and volatile keys and then
 * rebuilds the standard keys.
 */
#include "sim/nt/nt_registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "sim/nt/substitute_nt_kernel.h"
#include "sim/nt/wide_text.h"

namespace pellix::sim::nt {

namespace {

// Caps the links followed in one lookup: the sixteenth is still followed, the seventeenth makes
// the name count as not found.
constexpr int kMaxLinkHops = 16;

// Length is in bytes, so 6 gives three characters, and no terminator is needed. A null Buffer
// gives an empty string whatever Length says; callers that must refuse that case check it
// themselves.
std::u16string Counted(const UNICODE_STRING& s) {
  if (s.Buffer == nullptr) {
    return {};
  }
  return std::u16string(s.Buffer, s.Length / sizeof(WCHAR));
}

// Reads up to the first zero character. Null gives the same result as an empty string, so a caller
// that must tell them apart has to test first.
std::u16string Terminated(PCWSTR s) {
  if (s == nullptr) {
    return {};
  }
  size_t n = 0;
  while (s[n] != 0) {
    ++n;
  }
  return std::u16string(s, n);
}

bool IsStringType(ULONG type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string WithLeadingBackslash(std::string_view path) {
  if (!path.empty() && path.front() == '\\') {
    return std::string(path);
  }
  return "\\" + std::string(path);
}

std::string FullPathOf(const RegistryKey& key) {
  return "\\" + key.path();
}

// The bytes of a string value: UTF-16 with its terminating zero.
std::vector<uint8_t> TerminatedWide(std::string_view text) {
  std::u16string wide = ToUtf16(text);
  wide.push_back(0);
  std::vector<uint8_t> data(wide.size() * sizeof(WCHAR));
  std::memcpy(data.data(), wide.data(), data.size());
  return data;
}

// Bytes of the UTF-16 form without a terminator. The UTF-8 size would not do: it differs in both
// unit size and, for non-ASCII names, unit count.
ULONG NameBytes(std::string_view utf8) {
  return static_cast<ULONG>(ToUtf16(utf8).size() * sizeof(WCHAR));
}

}  // namespace

// Gives the service name for messages; a value that no case handles gives "?", never null.
const char* RegistryOpName(RegistryOp op) {
  switch (op) {
    case RegistryOp::ZwOpenKey:
      return "ZwOpenKey";
    case RegistryOp::ZwCreateKey:
      return "ZwCreateKey";
    case RegistryOp::ZwClose:
      return "ZwClose";
    case RegistryOp::ZwSetValueKey:
      return "ZwSetValueKey";
    case RegistryOp::ZwQueryKey:
      return "ZwQueryKey";
    case RegistryOp::ZwEnumerateKey:
      return "ZwEnumerateKey";
    case RegistryOp::RtlQueryRegistryValues:
      return "RtlQueryRegistryValues";
    case RegistryOp::RtlCreateRegistryKey:
      return "RtlCreateRegistryKey";
  }
  return "?";
}

NtRegistry::NtRegistry(NtKernel& kernel) : kernel_(kernel), tree_("REGISTRY", true) {
  buildStandardKeys();
}

NtRegistry::~NtRegistry() = default;

// Runs at construction and again at the end of reboot, when HARDWARE is empty and the volatile
// CurrentControlSet link is gone. The last step puts the link back from the number kept in
// currentControlSet_.
void NtRegistry::buildStandardKeys() {
  tree_.ensure("MACHINE\\SYSTEM\\ControlSet001\\Services");
  tree_.ensure("MACHINE\\SYSTEM\\ControlSet001\\Control");
  tree_.ensure("MACHINE\\SYSTEM\\ControlSet001\\Enum");
  tree_.ensure("MACHINE\\HARDWARE\\DEVICEMAP");
  tree_.ensure("MACHINE\\HARDWARE\\DESCRIPTION\\System");
  tree_.ensure("MACHINE\\HARDWARE\\RESOURCEMAP");
  tree_.ensure("MACHINE\\SOFTWARE");
  tree_.ensure("USER");
  setCurrentControlSet(currentControlSet_);
}

// Points CurrentControlSet at another set: 2 gives "ControlSet002". Only that key itself is
// ensured, not Services or Control below it.
void NtRegistry::setCurrentControlSet(unsigned number) {
  currentControlSet_ = number;
  char name[32];
  std::snprintf(name, sizeof name, "ControlSet%03u", number);
  // This also makes sure that MACHINE\SYSTEM exists, which the unchecked find result below relies
  // on.
  tree_.ensure(std::string("MACHINE\\SYSTEM\\") + name);
  auto system = tree_.find("MACHINE\\SYSTEM");
  // The link is volatile: the system makes it again at every start.
  auto link = system->addSubkey("CurrentControlSet", true);
  link->setLinkTarget(std::string("\\REGISTRY\\MACHINE\\SYSTEM\\") + name);
}

void NtRegistry::reboot() {
  // Handles still open count as lost, not as closed. nextHandle_ is not reset, so a stale value
  // from before the reboot does not match a handle opened after it.
  lostAtReboot_ += handles_.size();
  handles_.clear();
  tree_.dropVolatile();
  // HARDWARE is emptied of its stable subkeys too, and buildStandardKeys then adds the standard
  // ones again. The loop takes the front entry afresh each time because every removal changes the
  // list.
  if (auto hardware = tree_.find("MACHINE\\HARDWARE")) {
    while (!hardware->subkeys().empty()) {
      hardware->removeSubkey(hardware->subkeys().front()->name());
    }
  }
  buildStandardKeys();
}

// ---- Name resolution ----

NtRegistry::Lookup NtRegistry::lookup(std::string_view fullPath) const {
  // Walks from the root one component at a time. Success sets key. If just the last component is
  // missing, parent and lastName tell createBelow where to add it; if an earlier one is missing,
  // the status is the same but parent stays null, so nothing can be created.
  Lookup r;
  r.requested = std::string(fullPath);
  if (fullPath.empty() || fullPath.front() != '\\') {
    r.status = STATUS_OBJECT_PATH_SYNTAX_BAD;
    return r;
  }
  std::vector<std::string_view> parts = RegistryTree::split(fullPath.substr(1));
  for (std::string_view part : parts) {
    // All components are checked before the walk, so a malformed name is reported ahead of a
    // missing key. The limit counts UTF-16 units, not UTF-8 bytes, and a doubled backslash fails
    // as an empty component.
    if (part.empty() || ToUtf16(part).size() > kMaxKeyNameChars) {
      r.status = STATUS_OBJECT_NAME_INVALID;
      return r;
    }
  }
  if (!RegistryNamesEqual(parts.front(), tree_.root().name())) {
    r.status = STATUS_OBJECT_PATH_NOT_FOUND;
    return r;
  }
  std::shared_ptr<RegistryKey> current = tree_.find("");
  int hops = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::shared_ptr<RegistryKey> next = current->subkey(parts[i]);
    // The last component is followed too: with set 1 current, a path ending in CurrentControlSet
    // yields the ControlSet001 key, and canonical then gives the target's path instead of the
    // link's.
    if (next && !next->linkTarget().empty()) {
      next = ++hops > kMaxLinkHops ? nullptr : tree_.find(next->linkTarget());
    }
    if (!next) {
      r.status = STATUS_OBJECT_NAME_NOT_FOUND;
      if (i + 1 == parts.size()) {
        r.parent = current;
        r.lastName = std::string(parts[i]);
      }
      return r;
    }
    current = next;
  }
  r.key = current;
  return r;
}

// Checks the name, then resolves it either as an absolute path or below the key behind
// RootDirectory. Early failures after the name is read still fill requested, so that the log shows
// what was asked for.
NtRegistry::Lookup NtRegistry::lookupAttributes(const OBJECT_ATTRIBUTES* attributes) const {
  Lookup r;
  if (attributes == nullptr || attributes->ObjectName == nullptr) {
    r.status = STATUS_INVALID_PARAMETER;
    return r;
  }
  const UNICODE_STRING& name = *attributes->ObjectName;
  // An odd byte count cannot be UTF-16 text. A null Buffer is accepted only with Length 0, which
  // means an empty name.
  if ((name.Length & 1) != 0 || (name.Buffer == nullptr && name.Length != 0)) {
    r.status = STATUS_OBJECT_NAME_INVALID;
    return r;
  }
  std::string text = ToUtf8(Counted(name));
  if (attributes->RootDirectory == nullptr) {
    return lookup(text);
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(attributes->RootDirectory));
  if (it == handles_.end()) {
    r.status = STATUS_INVALID_HANDLE;
    r.requested = text;
    return r;
  }
  // A handle keeps its key object alive after the key is removed from the tree, so deletion has to
  // be tested here.
  if (it->second.key->deleted()) {
    r.status = STATUS_KEY_DELETED;
    r.requested = text;
    return r;
  }
  // A name below RootDirectory must be relative; a leading backslash would make it absolute.
  if (!text.empty() && text.front() == '\\') {
    r.status = STATUS_OBJECT_PATH_SYNTAX_BAD;
    r.requested = text;
    return r;
  }
  // The root key's path and the name are joined and resolved again from the top. An empty name
  // therefore opens the root key itself a second time.
  std::string full = FullPathOf(*it->second.key);
  if (!text.empty()) {
    full += "\\" + text;
  }
  return lookup(full);
}

// Turns the base and path of an Rtl routine into an absolute path without checking that the key
// exists. On failure fullPath is left untouched.
NTSTATUS NtRegistry::relativePath(ULONG relativeTo, PCWSTR path, std::string* fullPath) const {
  // The optional bit only affects how a missing key is reported, so it is removed before the base
  // is compared.
  ULONG base = relativeTo & ~RTL_REGISTRY_OPTIONAL;
  if ((base & RTL_REGISTRY_HANDLE) != 0) {
    // The path argument is an open key handle.
    auto it = handles_.find(reinterpret_cast<uintptr_t>(path));
    if (it == handles_.end()) {
      return STATUS_INVALID_HANDLE;
    }
    *fullPath = FullPathOf(*it->second.key);
    return STATUS_SUCCESS;
  }
  std::string prefix;
  switch (base) {
    case RTL_REGISTRY_ABSOLUTE:
      if (path == nullptr) {
        return STATUS_INVALID_PARAMETER;
      }
      *fullPath = ToUtf8(Terminated(path));
      return STATUS_SUCCESS;
    case RTL_REGISTRY_SERVICES:
      prefix = std::string(kCurrentControlSet) + "\\Services";
      break;
    case RTL_REGISTRY_CONTROL:
      prefix = std::string(kCurrentControlSet) + "\\Control";
      break;
    case RTL_REGISTRY_DEVICEMAP:
      prefix = kDeviceMap;
      break;
    default:
      return STATUS_INVALID_PARAMETER;  // roots this substitute does not offer
  }
  // Null or empty text selects the base key itself. Otherwise exactly one separator is put in:
  // "Foo" and "\Foo" under RTL_REGISTRY_SERVICES both end in "\Services\Foo".
  std::string rest = ToUtf8(Terminated(path));
  if (!rest.empty() && rest.front() != '\\') {
    prefix += "\\";
  }
  *fullPath = prefix + rest;
  return STATUS_SUCCESS;
}

// ---- Handles, faults and the log ----

NtRegistry::OpenHandle* NtRegistry::findHandle(HANDLE handle) {
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  return it == handles_.end() ? nullptr : &it->second;
}

// Common start of the calls that take a handle. It returns null with call.status set when the call
// must stop, and the caller then only logs. The pointer refers into handles_, so it must not be
// kept once that entry is closed.
NtRegistry::OpenHandle* NtRegistry::handleCall(RegistryCall& call, HANDLE handle,
                                               ACCESS_MASK needed) {
  OpenHandle* h = findHandle(handle);
  if (h == nullptr) {
    call.status = STATUS_INVALID_HANDLE;
    return nullptr;
  }
  call.path = FullPathOf(*h->key);
  // The fault comes before the deletion and access checks, so an injected status wins over both.
  // An unknown handle has no path to match and never gets this far.
  if (auto fault = injected(call.op, call.path, call.path)) {
    call.status = *fault;
    call.injected = true;
    return nullptr;
  }
  if (h->key->deleted()) {
    call.status = STATUS_KEY_DELETED;
    return nullptr;
  }
  // One shared bit is enough to pass, so needed should hold a single right, as it does in the
  // calls here.
  if ((h->access & needed) == 0) {
    call.status = STATUS_ACCESS_DENIED;
    return nullptr;
  }
  return h;
}

// Values grow by 4 and are not handed out again after a close. The shared pointer in the entry
// keeps the key object alive for as long as the handle is open.
HANDLE NtRegistry::addHandle(std::shared_ptr<RegistryKey> key, ACCESS_MASK access,
                             bool kernelHandle) {
  uintptr_t value = nextHandle_;
  nextHandle_ += 4;
  handles_[value] = {std::move(key), access, kernelHandle};
  ++opened_;
  return reinterpret_cast<HANDLE>(value);
}

std::vector<RegistryHandleInfo> NtRegistry::handles() const {
  std::vector<RegistryHandleInfo> out;
  for (const auto& [value, h] : handles_) {
    out.push_back({FullPathOf(*h.key), h.access, h.kernelHandle});
  }
  return out;
}

// An empty path matches every key. A positive times is the number of calls to fail, a negative one
// fails them without limit, and zero leaves the entry inactive.
void NtRegistry::failCall(RegistryOp op, std::string_view path, NTSTATUS status, int times) {
  faults_.push_back({op, path.empty() ? std::string() : WithLeadingBackslash(path), status, times});
}

// The path after links are resolved. For a missing last component it is the path the key would
// get; for other failures it is empty.
std::string NtRegistry::Lookup::canonical() const {
  if (key) {
    return FullPathOf(*key);
  }
  return parent ? FullPathOf(*parent) + "\\" + lastName : std::string();
}

// Returns the status of the first matching fault in the order they were added, and uses up one of
// its times. Matching either spelling lets a fault set on ControlSet001 catch a call made through
// CurrentControlSet, and the other way round.
std::optional<NTSTATUS> NtRegistry::injected(RegistryOp op, const std::string& requested,
                                             const std::string& canonical) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || it->remaining == 0) {
      continue;
    }
    if (!it->path.empty() && !RegistryNamesEqual(it->path, requested) &&
        !RegistryNamesEqual(it->path, canonical)) {
      continue;
    }
    // Read before the erase, which destroys the entry. With remaining at 2, the first match leaves
    // 1 and the second removes the fault.
    NTSTATUS status = it->status;
    if (it->remaining > 0 && --it->remaining == 0) {
      faults_.erase(it);
    }
    return status;
  }
  return std::nullopt;
}

// Records the finished call, so a registry call made inside a query routine appears before the
// RtlQueryRegistryValues call that ran it.
NTSTATUS NtRegistry::log(RegistryCall call) {
  calls_.push_back(call);
  return call.status;
}

std::vector<RegistryCall> NtRegistry::callsTo(RegistryOp op) const {
  std::vector<RegistryCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [op](const RegistryCall& c) { return c.op == op; });
  return out;
}

// ---- Test-side access ----

std::shared_ptr<RegistryKey> NtRegistry::key(std::string_view path) const {
  return lookup(WithLeadingBackslash(path)).key;
}

// Creates whatever is missing along the path and returns the last key. The first component must
// name the root, because the result of looking it up is used unchecked. Each prefix goes through
// key, so links are followed on the way.
RegistryKey& NtRegistry::createKey(std::string_view path, bool isVolatile) {
  std::string full = WithLeadingBackslash(path);
  std::vector<std::string_view> parts = RegistryTree::split(std::string_view(full).substr(1));
  std::string sofar = "\\" + std::string(parts.front());
  std::shared_ptr<RegistryKey> current = key(sofar);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) {
      continue;
    }
    sofar += "\\" + std::string(parts[i]);
    std::shared_ptr<RegistryKey> next = key(sofar);
    if (!next) {
      // A key below a volatile one becomes volatile whatever was asked, which keeps the rule that
      // createBelow enforces for drivers.
      next = current->addSubkey(parts[i], isVolatile || current->isVolatile());
      current->touch(tick());
    }
    current = next;
  }
  return *current;
}

// Writes into ControlSet001 whatever set is current, so a driver finds the key through
// CurrentControlSet while that link points to set 1.
std::string NtRegistry::installService(std::string_view name) {
  std::string path = "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\" + std::string(name);
  createKey(path);
  setDword(path, "Type", 1);
  setDword(path, "Start", 3);
  setDword(path, "ErrorControl", 1);
  setValue(path, "ImagePath", REG_EXPAND_SZ,
           TerminatedWide("System32\\DRIVERS\\" + std::string(name) + ".sys"));
  return path;
}

// Port 0 gives "Scsi Port 0" with "Scsi Bus 0" below it. The keys are created volatile first,
// because setDword would otherwise create the missing key with createKey's default.
std::string NtRegistry::addScsiPortKey(unsigned port, ULONG ioAddress) {
  std::string path = std::string(kDeviceMap) + "\\Scsi\\Scsi Port " + std::to_string(port);
  createKey(path, true);
  createKey(path + "\\Scsi Bus 0", true);
  setDword(path, "IOAddress", ioAddress);
  return path;
}

// Links are resolved first, so naming a link removes the key it points to. The root has no parent
// and cannot be removed.
bool NtRegistry::removeKey(std::string_view path) {
  auto k = key(path);
  if (!k || k->parent() == nullptr) {
    return false;
  }
  return k->parent()->removeSubkey(k->name());
}

// Creates the key and its missing ancestors when needed, then updates its write time.
void NtRegistry::setValue(std::string_view path, std::string_view name, ULONG type,
                          std::vector<uint8_t> data) {
  RegistryKey& k = createKey(path);
  k.setValue(name, type, std::move(data));
  k.touch(tick());
}

void NtRegistry::setDword(std::string_view path, std::string_view name, ULONG value) {
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  setValue(path, name, REG_DWORD, std::move(data));
}

void NtRegistry::setString(std::string_view path, std::string_view name, std::string_view text) {
  setValue(path, name, REG_SZ, TerminatedWide(text));
}

// The pointer refers into the key's own storage, so use it before the value or key is changed or
// removed. Null stands for both a missing key and a missing value.
const RegistryValue* NtRegistry::value(std::string_view path, std::string_view name) const {
  auto k = key(path);
  return k ? k->value(name) : nullptr;
}

// Strict on purpose of reading: a value of another type or of any size but 4 bytes gives no
// result, the same as a missing one.
std::optional<ULONG> NtRegistry::dword(std::string_view path, std::string_view name) const {
  const RegistryValue* v = value(path, name);
  if (v == nullptr || v->type != REG_DWORD || v->data.size() != 4) {
    return std::nullopt;
  }
  ULONG out;
  std::memcpy(&out, v->data.data(), 4);
  return out;
}

std::optional<std::string> NtRegistry::string(std::string_view path, std::string_view name) const {
  const RegistryValue* v = value(path, name);
  if (v == nullptr || !IsStringType(v->type)) {
    return std::nullopt;
  }
  // The division drops an odd last byte, so the copy below covers whole characters only.
  std::u16string wide(v->data.size() / sizeof(WCHAR), 0);
  std::memcpy(wide.data(), v->data.data(), wide.size() * sizeof(WCHAR));
  // Removes all trailing zeros, not just one, so data stored with or without a terminator gives
  // the same text.
  while (!wide.empty() && wide.back() == 0) {
    wide.pop_back();
  }
  return ToUtf8(wide);
}

std::vector<std::string> NtRegistry::subkeyNames(std::string_view path) const {
  std::vector<std::string> out;
  if (auto k = key(path)) {
    for (const auto& sub : k->subkeys()) {
      out.push_back(sub->name());
    }
  }
  return out;
}

// ---- Service entries ----

bool NtRegistry::nameCall(RegistryCall& call, PHANDLE handle, POBJECT_ATTRIBUTES attributes,
                          Lookup* where) {
  // Common start of the open and create calls. It returns false when the call must stop at once. A
  // failed lookup still returns true and stays in where, because for a create a missing last
  // component is no error.
  call.attributes = attributes != nullptr ? attributes->Attributes : 0;
  call.irql = kernel_.irql();
  if (handle == nullptr) {
    call.status = STATUS_INVALID_PARAMETER;
    return false;
  }
  *handle = nullptr;
  *where = lookupAttributes(attributes);
  call.path = where->requested;
  // An injected status replaces the lookup's own error as well, so a fault can also be set on a
  // key that does not exist.
  if (auto fault = injected(call.op, where->requested, where->canonical())) {
    call.status = *fault;
    call.injected = true;
    return false;
  }
  return true;
}

NTSTATUS NtRegistry::zwOpenKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
  RegistryCall call;
  call.op = RegistryOp::ZwOpenKey;
  call.access = access;
  Lookup where;
  if (!nameCall(call, handle, attributes, &where)) {
    return log(call);
  }
  // nameCall reports a failed lookup only through where, so it has to be tested before where.key
  // is used.
  if (where.status != STATUS_SUCCESS) {
    call.status = where.status;
    return log(call);
  }
  *handle = addHandle(where.key, access, (call.attributes & OBJ_KERNEL_HANDLE) != 0);
  return log(call);
}

// Opens the key found by the lookup or adds the one missing last component. On failure created is
// not set, so callers must look at the status first.
NTSTATUS NtRegistry::createBelow(Lookup& where, bool isVolatile, PUNICODE_STRING keyClass,
                                 std::shared_ptr<RegistryKey>* created, bool* isNew) {
  *isNew = false;
  // An existing key is returned as it is: the requested class and volatility are ignored.
  if (where.key) {
    *created = where.key;
    return STATUS_SUCCESS;
  }
  // Without a parent an earlier component is missing, and just one level can be created per call.
  if (where.status != STATUS_OBJECT_NAME_NOT_FOUND || !where.parent) {
    return where.status;
  }
  // A stable key below a volatile one would lose its parent at reboot.
  if (where.parent->isVolatile() && !isVolatile) {
    return STATUS_CHILD_MUST_BE_VOLATILE;
  }
  *created = where.parent->addSubkey(where.lastName, isVolatile);
  if (keyClass != nullptr) {
    (*created)->setClassName(Counted(*keyClass));
  }
  // One tick serves both, so the new key and its parent carry the same write time.
  uint64_t now = tick();
  (*created)->touch(now);
  where.parent->touch(now);
  *isNew = true;
  return STATUS_SUCCESS;
}

NTSTATUS NtRegistry::zwCreateKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                 PUNICODE_STRING keyClass, ULONG options, PULONG disposition) {
  RegistryCall call;
  call.op = RegistryOp::ZwCreateKey;
  call.access = access;
  call.options = options;
  Lookup where;
  if (!nameCall(call, handle, attributes, &where)) {
    return log(call);
  }
  std::shared_ptr<RegistryKey> key;
  bool isNew = false;
  call.status = createBelow(where, (options & REG_OPTION_VOLATILE) != 0, keyClass, &key, &isNew);
  if (call.status != STATUS_SUCCESS) {
    return log(call);
  }
  // Set only after success; the caller's disposition is left untouched when the call fails.
  call.disposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  if (disposition != nullptr) {
    *disposition = call.disposition;
  }
  *handle = addHandle(key, access, (call.attributes & OBJ_KERNEL_HANDLE) != 0);
  return log(call);
}

// Closing an unknown or already closed handle is recorded as a violation besides failing. The path
// must be read before the erase, which may release the last reference to a removed key.
NTSTATUS NtRegistry::zwClose(HANDLE handle) {
  RegistryCall call;
  call.op = RegistryOp::ZwClose;
  call.irql = kernel_.irql();
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end()) {
    kernel_.recordViolation(ViolationKind::InvalidHandle, "ZwClose", "handle not open");
    call.status = STATUS_INVALID_HANDLE;
    return log(call);
  }
  call.path = FullPathOf(*it->second.key);
  handles_.erase(it);
  ++closed_;
  return log(call);
}

NTSTATUS NtRegistry::zwSetValueKey(HANDLE handle, PUNICODE_STRING valueName, ULONG type, PVOID data,
                                   ULONG size) {
  RegistryCall call;
  call.op = RegistryOp::ZwSetValueKey;
  call.options = type;
  call.irql = kernel_.irql();
  // Taken before the checks so that refused calls show the name in the log too; Counted copes with
  // a null Buffer.
  if (valueName != nullptr) {
    call.valueName = ToUtf8(Counted(*valueName));
  }
  OpenHandle* h = handleCall(call, handle, KEY_SET_VALUE);
  if (h == nullptr) {
    return log(call);
  }
  // Checked after the handle, so a bad handle is reported first. An empty name is allowed, and so
  // is null data with size 0, which stores an empty value.
  if (valueName == nullptr || (valueName->Length & 1) != 0 ||
      (valueName->Buffer == nullptr && valueName->Length != 0) || (data == nullptr && size != 0)) {
    call.status = STATUS_INVALID_PARAMETER;
  } else {
    const auto* bytes = static_cast<const uint8_t*>(data);
    h->key->setValue(call.valueName, type, std::vector<uint8_t>(bytes, bytes + size));
    h->key->touch(tick());
  }
  return log(call);
}

// Fills the caller's buffer for ZwQueryKey and ZwEnumerateKey. resultLength must not be null; both
// callers test that. Information classes other than basic and full are refused.
NTSTATUS NtRegistry::keyInformation(const RegistryKey& key, KEY_INFORMATION_CLASS infoClass,
                                    PVOID buffer, ULONG length, PULONG resultLength) const {
  auto* out = static_cast<uint8_t*>(buffer);
  // Copies the fixed part and as much of the trailing name or class as fits.
  auto emit = [&](const void* head, ULONG fixed, const std::u16string& tail) -> NTSTATUS {
    // The full size is reported before the length is tested, so a call with a null buffer and
    // length 0 learns how much to allocate.
    ULONG tailBytes = static_cast<ULONG>(tail.size() * sizeof(WCHAR));
    *resultLength = fixed + tailBytes;
    if (length < fixed) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, head, fixed);
    // The test above keeps this subtraction from wrapping. With a fixed part of 16, a tail of 16
    // bytes and length 20, 4 tail bytes are copied and the status is STATUS_BUFFER_OVERFLOW.
    ULONG copied = std::min(tailBytes, length - fixed);
    std::memcpy(out + fixed, tail.data(), copied);
    return copied < tailBytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  };
  if (buffer == nullptr && length != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  if (infoClass == KeyBasicInformation) {
    KEY_BASIC_INFORMATION head{};
    head.LastWriteTime.QuadPart = static_cast<LONGLONG>(key.lastWrite());
    head.NameLength = NameBytes(key.name());
    // offsetof rather than sizeof: the name starts at the trailing array itself, and sizeof would
    // also count its first element and any padding.
    return emit(&head, offsetof(KEY_BASIC_INFORMATION, Name), ToUtf16(key.name()));
  }
  if (infoClass == KeyFullInformation) {
    KEY_FULL_INFORMATION head{};
    head.LastWriteTime.QuadPart = static_cast<LONGLONG>(key.lastWrite());
    head.ClassLength = static_cast<ULONG>(key.className().size() * sizeof(WCHAR));
    // The class text directly follows the fixed part; 0xFFFFFFFF marks a key without a class.
    head.ClassOffset = head.ClassLength != 0 ? offsetof(KEY_FULL_INFORMATION, Class) : 0xFFFFFFFF;
    head.SubKeys = static_cast<ULONG>(key.subkeys().size());
    // The maxima are in bytes without terminators and stay 0 when there are no subkeys or values.
    for (const auto& sub : key.subkeys()) {
      head.MaxNameLen = std::max(head.MaxNameLen, NameBytes(sub->name()));
      head.MaxClassLen =
          std::max(head.MaxClassLen, static_cast<ULONG>(sub->className().size() * sizeof(WCHAR)));
    }
    head.Values = static_cast<ULONG>(key.values().size());
    for (const RegistryValue& v : key.values()) {
      head.MaxValueNameLen = std::max(head.MaxValueNameLen, NameBytes(v.name));
      head.MaxValueDataLen = std::max(head.MaxValueDataLen, static_cast<ULONG>(v.data.size()));
    }
    return emit(&head, offsetof(KEY_FULL_INFORMATION, Class), key.className());
  }
  return STATUS_INVALID_INFO_CLASS;
}

NTSTATUS NtRegistry::zwQueryKey(HANDLE handle, KEY_INFORMATION_CLASS infoClass, PVOID buffer,
                                ULONG length, PULONG resultLength) {
  RegistryCall call;
  call.op = RegistryOp::ZwQueryKey;
  call.options = static_cast<ULONG>(infoClass);
  call.irql = kernel_.irql();
  OpenHandle* h = handleCall(call, handle, KEY_QUERY_VALUE);
  if (h == nullptr) {
    return log(call);
  }
  if (resultLength == nullptr) {
    call.status = STATUS_INVALID_PARAMETER;
  } else {
    call.status = keyInformation(*h->key, infoClass, buffer, length, resultLength);
  }
  return log(call);
}

NTSTATUS NtRegistry::zwEnumerateKey(HANDLE handle, ULONG index, KEY_INFORMATION_CLASS infoClass,
                                    PVOID buffer, ULONG length, PULONG resultLength) {
  RegistryCall call;
  call.op = RegistryOp::ZwEnumerateKey;
  call.options = static_cast<ULONG>(infoClass);
  call.index = index;
  call.irql = kernel_.irql();
  OpenHandle* h = handleCall(call, handle, KEY_ENUMERATE_SUB_KEYS);
  if (h == nullptr) {
    return log(call);
  }
  if (resultLength == nullptr) {
    // The index is a position in the current subkey list. A key with three subkeys answers 0 to 2,
    // and 3 ends the caller's loop with STATUS_NO_MORE_ENTRIES.
    call.status = STATUS_INVALID_PARAMETER;
  } else if (index >= h->key->subkeys().size()) {
    call.status = STATUS_NO_MORE_ENTRIES;
  } else {
    call.status =
        keyInformation(*h->key->subkeys()[index], infoClass, buffer, length, resultLength);
  }
  return log(call);
}

// Hands one value to the table entry: to its routine, or with the direct flag into the storage at
// EntryContext. The routine gets the data in one piece, with multi-strings unsplit and
// REG_EXPAND_SZ text unexpanded.
NTSTATUS NtRegistry::deliver(RTL_QUERY_REGISTRY_TABLE& entry, const std::u16string& name,
                             ULONG type, const uint8_t* data, ULONG size, PVOID context) {
  if ((entry.Flags & RTL_QUERY_REGISTRY_DIRECT) == 0) {
    if (entry.QueryRoutine == nullptr) {
      return STATUS_SUCCESS;
    }
    // A writable copy, since the routine takes a non-const name; changes to it reach neither the
    // key nor the caller's table.
    std::u16string terminated = name;
    return entry.QueryRoutine(terminated.data(), type, const_cast<uint8_t*>(data), size, context,
                              entry.EntryContext);
  }
  if (entry.EntryContext == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // The expected type sits in the top bits of Flags and must match exactly, so REG_SZ is refused
  // where REG_EXPAND_SZ is expected. Without this flag only a string aimed at non-string storage
  // is caught, and DefaultType REG_NONE turns that check off.
  if ((entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) != 0) {
    if ((entry.Flags >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) != type) {
      return STATUS_OBJECT_TYPE_MISMATCH;
    }
  } else if (IsStringType(type) && entry.DefaultType != REG_NONE &&
             !IsStringType(entry.DefaultType)) {
    // The caller's storage is for a number; a string would be stored as a UNICODE_STRING over it.
    kernel_.recordViolation(ViolationKind::DirectQueryTypeMismatch, "RtlQueryRegistryValues",
                            "string value " + ToUtf8(name) + " for non-string storage");
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (IsStringType(type)) {
    auto* target = static_cast<UNICODE_STRING*>(entry.EntryContext);
    // An odd last byte is dropped. "COM" stored with its terminator has 8 bytes and gives content
    // 6; a multi-string keeps its closing zeros in the count.
    ULONG content = size & ~1u;
    if (type != REG_MULTI_SZ && content >= sizeof(WCHAR) && data[content - 2] == 0 &&
        data[content - 1] == 0) {
      content -= sizeof(WCHAR);  // the terminator is not counted
    }
    // MaximumLength is a 16-bit byte count, so content plus terminator must fit in it: 65532 bytes
    // pass, 65534 do not.
    if (content + sizeof(WCHAR) > 0xFFFF) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    // A null Buffer asks for an allocation, which is left in the caller's string. Content 6
    // allocates 4 characters and sets MaximumLength to 8.
    if (target->Buffer == nullptr) {
      target->Buffer = kernel_.allocateString(content / sizeof(WCHAR) + 1);
      target->MaximumLength = static_cast<USHORT>(content + sizeof(WCHAR));
    } else if (target->MaximumLength < content) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(target->Buffer, data, content);
    target->Length = static_cast<USHORT>(content);
    // A caller's buffer of exactly the content size is accepted but gets no terminator, so readers
    // must go by Length.
    if (target->MaximumLength >= content + sizeof(WCHAR)) {
      target->Buffer[content / sizeof(WCHAR)] = 0;
    }
    return STATUS_SUCCESS;
  }
  // Up to four bytes are stored without a size check, so EntryContext must have room for a ULONG.
  // Three bytes of data leave the fourth as it was.
  if (size <= sizeof(ULONG)) {
    std::memcpy(entry.EntryContext, data, size);
    return STATUS_SUCCESS;
  }
  // Longer data: the caller's buffer starts with its size in bytes.
  LONG declared;
  std::memcpy(&declared, entry.EntryContext, sizeof declared);
  if (declared < 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // A declared size of 16 refuses 20 bytes of data and leaves the buffer unchanged.
  if (static_cast<ULONG>(declared) < size) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // This overwrites the size at the front of the buffer, so the caller must set it again before
  // another query.
  std::memcpy(entry.EntryContext, data, size);
  return STATUS_SUCCESS;
}

// Handles one table entry against one key. A missing value falls through in order: a required one
// fails, one without a default type is skipped with success, and otherwise the default is
// delivered like a stored value.
NTSTATUS NtRegistry::queryEntry(const RegistryKey& key, RTL_QUERY_REGISTRY_TABLE& entry,
                                PVOID context) {
  if ((entry.Flags & RTL_QUERY_REGISTRY_NOVALUE) != 0) {
    if (entry.QueryRoutine == nullptr) {
      return STATUS_SUCCESS;
    }
    return entry.QueryRoutine(entry.Name, REG_NONE, nullptr, 0, context, entry.EntryContext);
  }
  if (entry.Name == nullptr) {
    // Every value of the key goes to the routine.
    if ((entry.Flags & RTL_QUERY_REGISTRY_DIRECT) != 0) {
      // Direct storage belongs to one named value, so it cannot take a whole key.
      return STATUS_INVALID_PARAMETER;
    }
    if (key.values().empty() && (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::vector<RegistryValue> values = key.values();  // the routine may change the key
    for (const RegistryValue& v : values) {
      NTSTATUS s = deliver(entry, ToUtf16(v.name), v.type, v.data.data(),
                           static_cast<ULONG>(v.data.size()), context);
      // The first failing status from the routine ends the walk, and later values are not
      // delivered.
      if (!NT_SUCCESS(s)) {
        return s;
      }
    }
    return STATUS_SUCCESS;
  }
  std::u16string name = Terminated(entry.Name);
  if (const RegistryValue* v = key.value(ToUtf8(name))) {
    // Copied because the routine may change or delete the value while it is still reading the
    // data.
    std::vector<uint8_t> data = v->data;
    return deliver(entry, name, v->type, data.data(), static_cast<ULONG>(data.size()), context);
  }
  if ((entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (entry.DefaultType == REG_NONE) {
    return STATUS_SUCCESS;
  }
  ULONG size = entry.DefaultLength;
  // A string default may leave its length at 0; it is then measured with its terminator, so "abc"
  // gives (3 + 1) * 2 = 8 bytes.
  if (size == 0 && IsStringType(entry.DefaultType) && entry.DefaultData != nullptr) {
    size = static_cast<ULONG>((Terminated(static_cast<PCWSTR>(entry.DefaultData)).size() + 1) *
                              sizeof(WCHAR));
  }
  // A length without data must not be used, as deliver would read from a null pointer.
  if (entry.DefaultData == nullptr) {
    size = 0;
  }
  return deliver(entry, name, entry.DefaultType, static_cast<const uint8_t*>(entry.DefaultData),
                 size, context);
}

// Common start of the two Rtl calls, which name a key by base and path instead of by handle. A
// missing key still returns true, and the caller decides from where what it means.
bool NtRegistry::relativeCall(RegistryCall& call, ULONG relativeTo, PCWSTR path, Lookup* where) {
  std::string full;
  call.status = relativePath(relativeTo, path, &full);
  call.path = full;
  if (call.status != STATUS_SUCCESS) {
    return false;
  }
  *where = lookup(full);
  if (auto fault = injected(call.op, full, where->canonical())) {
    call.status = *fault;
    call.injected = true;
    return false;
  }
  return true;
}

// Walks the table with two positions: top is the key that was asked for, current the one values
// are read from. The shared pointers keep both objects alive even if a routine deletes the keys.
NTSTATUS NtRegistry::rtlQueryRegistryValues(ULONG relativeTo, PCWSTR path,
                                            PRTL_QUERY_REGISTRY_TABLE table, PVOID context) {
  RegistryCall call;
  call.op = RegistryOp::RtlQueryRegistryValues;
  call.options = relativeTo;
  call.irql = kernel_.irql();
  // The log keeps the name from the first entry only, even for a longer table.
  if (table != nullptr && table->Name != nullptr) {
    call.valueName = ToUtf8(Terminated(table->Name));
  }
  Lookup where;
  if (!relativeCall(call, relativeTo, path, &where)) {
    return log(call);
  }
  if (table == nullptr) {
    call.status = STATUS_INVALID_PARAMETER;
    return log(call);
  }
  if (!where.key) {
    // With the optional bit a missing key is a success and no routine runs, not even for defaults.
    // Injected faults were handled before this and still fail the call.
    call.status = (relativeTo & RTL_REGISTRY_OPTIONAL) != 0 ? STATUS_SUCCESS : where.status;
    return log(call);
  }
  std::shared_ptr<RegistryKey> top = where.key;
  std::shared_ptr<RegistryKey> current = top;
  constexpr ULONG kSwitchOrDirect = RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT;
  // The table has no count: it ends at the first entry with no routine and neither the subkey nor
  // the direct flag, such as a zeroed one.
  for (PRTL_QUERY_REGISTRY_TABLE entry = table;
       entry->QueryRoutine != nullptr || (entry->Flags & kSwitchOrDirect) != 0; ++entry) {
    if ((entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) != 0) {
      current = top;
    }
    if ((entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) != 0) {
      // Subkeys are looked up from top, not from current, so entries for A and then B select two
      // siblings rather than A\B.
      std::shared_ptr<RegistryKey> sub = top->subkey(ToUtf8(Terminated(entry->Name)));
      if (!sub) {
        call.status = STATUS_OBJECT_NAME_NOT_FOUND;
        break;
      }
      current = sub;
      // Without a routine the entry only moves current, and the entries after it read from that
      // subkey.
      if (entry->QueryRoutine == nullptr) {
        continue;
      }
      // With a routine, all values of the subkey go to it. A null name asks queryEntry for that,
      // and the direct flag must go because it is refused there. The change is made on a copy, so
      // the caller's table stays intact.
      RTL_QUERY_REGISTRY_TABLE all = *entry;
      all.Name = nullptr;
      all.Flags &= ~RTL_QUERY_REGISTRY_DIRECT;
      call.status = queryEntry(*current, all, context);
    } else {
      call.status = queryEntry(*current, *entry, context);
    }
    // Each entry overwrites the status, so a completed walk returns that of the last entry
    // handled.
    if (!NT_SUCCESS(call.status)) {
      break;
    }
  }
  return log(call);
}

// Creates a key by base and path without opening a handle. An existing key counts as success.
NTSTATUS NtRegistry::rtlCreateRegistryKey(ULONG relativeTo, PWSTR path) {
  RegistryCall call;
  call.op = RegistryOp::RtlCreateRegistryKey;
  call.options = relativeTo;
  call.irql = kernel_.irql();
  Lookup where;
  if (!relativeCall(call, relativeTo, path, &where)) {
    return log(call);
  }
  std::shared_ptr<RegistryKey> key;
  bool isNew = false;
  // The new key is stable, so a volatile parent makes this fail with
  // STATUS_CHILD_MUST_BE_VOLATILE.
  call.status = createBelow(where, false, nullptr, &key, &isNew);
  call.disposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return log(call);
}

}  // namespace pellix::sim::nt
