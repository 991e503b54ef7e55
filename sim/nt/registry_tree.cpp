/*
 * Keeps a registry as a tree in which a parent owns its subkeys through shared pointers and a
 * child points back with a plain pointer. Path lookups strip the root's name, split the rest at
 * '\' and walk down one subkey at a time, by a linear search that ignores ASCII case. Subkeys stay
 * sorted because a new one is inserted at its place, while values keep the order of their first
 * writing. Removal marks a subtree deleted before the parent drops it, so someone still holding a
 * key can ask for its path.
 */
#include "sim/nt/registry_tree.h"

#include <algorithm>
#include <cstdio>

namespace pellix::sim {

namespace {

char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string RegistryTypeName(uint32_t type) {
  // The index is the type number, so the order is fixed: 4 gives REG_DWORD, 11 gives REG_QWORD,
  // and 12 is past the end and becomes "type 12".
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  if (type < sizeof kNames / sizeof kNames[0]) {
    return kNames[type];
  }
  return "type " + std::to_string(type);
}

bool RegistryNamesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Fold(x) == Fold(y); });
}

bool RegistryNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared unsigned, since char may be signed and UTF-8 bytes from 0x80 up would then sort
    // before ASCII.
    return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
  });
}

std::string RegistryKey::path() const {
  if (deleted_) {
    return deletedPath_;
  }
  if (parent_ == nullptr) {
    return name_;
  }
  return parent_->path() + "\\" + name_;
}

std::shared_ptr<RegistryKey> RegistryKey::subkey(std::string_view name) const {
  for (const auto& sub : subkeys_) {
    if (RegistryNamesEqual(sub->name(), name)) {
      return sub;
    }
  }
  return nullptr;
}

std::shared_ptr<RegistryKey> RegistryKey::addSubkey(std::string_view name, bool isVolatile) {
  if (auto existing = subkey(name)) {
    return existing;
  }
  auto key = std::make_shared<RegistryKey>(std::string(name), isVolatile, this);
  // The binary search relies on subkeys_ already being in RegistryNameLess order; "scsi" goes
  // between "Disk" and "Tape".
  auto at = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                             [](const std::shared_ptr<RegistryKey>& k, std::string_view n) {
                               return RegistryNameLess(k->name(), n);
                             });
  subkeys_.insert(at, key);
  return key;
}

bool RegistryKey::removeSubkey(std::string_view name) {
  for (auto it = subkeys_.begin(); it != subkeys_.end(); ++it) {
    if (RegistryNamesEqual((*it)->name(), name)) {
      (*it)->markDeleted();
      subkeys_.erase(it);
      return true;
    }
  }
  return false;
}

// The pointer goes into values_, so it holds until a setValue() that appends or a removeValue().
const RegistryValue* RegistryKey::value(std::string_view name) const {
  for (const RegistryValue& v : values_) {
    if (RegistryNamesEqual(v.name, name)) {
      return &v;
    }
  }
  return nullptr;
}

void RegistryKey::setValue(std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  for (RegistryValue& v : values_) {
    if (RegistryNamesEqual(v.name, name)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values_.push_back({std::string(name), type, std::move(data)});
}

bool RegistryKey::removeValue(std::string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (RegistryNamesEqual(it->name, name)) {
      values_.erase(it);
      return true;
    }
  }
  return false;
}

void RegistryKey::dropVolatile() {
  for (auto it = subkeys_.begin(); it != subkeys_.end();) {
    if ((*it)->isVolatile()) {
      (*it)->markDeleted();
      it = subkeys_.erase(it);
    } else {
      (*it)->dropVolatile();
      ++it;
    }
  }
}

void RegistryKey::markDeleted() {
  deletedPath_ = path();  // while the keys above are still there
  for (auto& sub : subkeys_) {
    // The subkey still has its parent pointer here and so records its full path before it is
    // detached.
    sub->markDeleted();
  }
  subkeys_.clear();
  deleted_ = true;
  parent_ = nullptr;  // the keys above may go before a holder of this one lets go
}

RegistryTree::RegistryTree(std::string rootName, bool wideStrings)
    : root_(std::make_shared<RegistryKey>(std::move(rootName), false, nullptr)),
      wideStrings_(wideStrings) {}

std::vector<std::string_view> RegistryTree::split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

namespace {
// Strips a leading '\' and a leading root name from a path given to the tree.
std::string_view BelowRoot(std::string_view path, const std::string& rootName) {
  if (!path.empty() && path.front() == '\\') {
    path.remove_prefix(1);
  }
  // With a root named REGISTRY, \REGISTRY\MACHINE becomes MACHINE; a path that starts with another
  // name is taken as relative to the root.
  std::string_view first = path.substr(0, path.find('\\'));
  if (RegistryNamesEqual(first, rootName)) {
    path.remove_prefix(first.size());
    if (!path.empty()) {
      path.remove_prefix(1);
    }
  }
  return path;
}
}  // namespace

std::shared_ptr<RegistryKey> RegistryTree::find(std::string_view path) const {
  path = BelowRoot(path, root_->name());
  std::shared_ptr<RegistryKey> key = root_;
  if (path.empty()) {
    return key;
  }
  for (std::string_view part : split(path)) {
    key = key->subkey(part);
    if (!key) {
      return nullptr;
    }
  }
  return key;
}

std::shared_ptr<RegistryKey> RegistryTree::ensure(std::string_view path, bool isVolatile) {
  path = BelowRoot(path, root_->name());
  std::shared_ptr<RegistryKey> key = root_;
  if (path.empty()) {
    return key;
  }
  for (std::string_view part : split(path)) {
    // Skipped here, a doubled or trailing '\' does no harm, while find() looks the empty name up
    // and fails on the same path.
    if (part.empty()) {
      continue;
    }
    // A key made below a volatile one is volatile too; a key that already exists keeps its own
    // flag.
    key = key->addSubkey(part, isVolatile || key->isVolatile());
  }
  return key;
}

bool RegistryTree::remove(std::string_view path) {
  auto key = find(path);
  if (!key || key->parent() == nullptr) {
    return false;
  }
  // The local shared pointer keeps the key, and the name passed by view, alive while the parent
  // erases its entry.
  return key->parent()->removeSubkey(key->name());
}

std::string RegistryBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out.append(buf);
  }
  return out;
}

}  // namespace pellix::sim
