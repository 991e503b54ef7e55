// A registry as the substitute operating systems keep it: a tree of keys whose names compare
// without regard to case, each key with typed values in the order they were first written. Keys
// can be volatile (they vanish at a restart of the simulated machine, with everything below
// them) and can be symbolic links to another key (the NT substitute follows them). Names are
// held as UTF-8; case is folded for the ASCII letters, which is all the names of this system use.
// The NT substitute (sim/nt) and the Windows 9x substitute (sim/win9x) both keep their registry
// in one of these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::sim {

struct RegistryValue {
  std::string name;  // empty for the key's default value
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// Names compare as the registry compares them: case folded, so "Scsi" == "SCSI".
bool RegistryNamesEqual(std::string_view a, std::string_view b);
// Orders names the way keys are enumerated: by their upper-cased form.
bool RegistryNameLess(std::string_view a, std::string_view b);

class RegistryKey {
 public:
  RegistryKey(std::string name, bool isVolatile, RegistryKey* parent)
      : name_(std::move(name)), volatile_(isVolatile), parent_(parent) {}

  const std::string& name() const { return name_; }
  bool isVolatile() const { return volatile_; }
  RegistryKey* parent() const { return parent_; }  // null for the root and deleted keys
  // A key removed from the tree (deleted or lost at a restart) while someone held it.
  bool deleted() const { return deleted_; }
  // Full path from the root, components joined by '\' (the root's own name first); for a
  // deleted key, the path it had.
  std::string path() const;

  // Subkeys, in enumeration order (case-insensitive name order).
  const std::vector<std::shared_ptr<RegistryKey>>& subkeys() const { return subkeys_; }
  std::shared_ptr<RegistryKey> subkey(std::string_view name) const;
  // Adds a subkey; an existing one of that name is returned unchanged.
  std::shared_ptr<RegistryKey> addSubkey(std::string_view name, bool isVolatile);
  bool removeSubkey(std::string_view name);

  const std::vector<RegistryValue>& values() const { return values_; }
  const RegistryValue* value(std::string_view name) const;
  // Replaces the data and type of an existing value (keeping its place) or appends a new one.
  void setValue(std::string_view name, uint32_t type, std::vector<uint8_t> data);
  bool removeValue(std::string_view name);

  const std::u16string& className() const { return className_; }
  void setClassName(std::u16string name) { className_ = std::move(name); }
  // Symbolic link: the absolute path of the key this one stands for (empty when it is a key).
  const std::string& linkTarget() const { return linkTarget_; }
  void setLinkTarget(std::string target) { linkTarget_ = std::move(target); }
  // A counter that moves on with every change of the key (its "last write time").
  uint64_t lastWrite() const { return lastWrite_; }
  void touch(uint64_t when) { lastWrite_ = when; }

  // Removes the volatile subkeys and their subtrees, at every depth.
  void dropVolatile();
  // Marks this key and its whole subtree deleted and detaches the subkeys.
  void markDeleted();

 private:
  std::string name_;
  bool volatile_;
  RegistryKey* parent_;
  bool deleted_ = false;
  std::string deletedPath_;
  std::vector<std::shared_ptr<RegistryKey>> subkeys_;
  std::vector<RegistryValue> values_;
  std::u16string className_;
  std::string linkTarget_;
  uint64_t lastWrite_ = 0;
};

class RegistryTree {
 public:
  // `wideStrings`: string values hold UTF-16 (NT) rather than bytes (Windows 9x); only the
  // text forms care.
  RegistryTree(std::string rootName, bool wideStrings);

  RegistryKey& root() { return *root_; }
  const RegistryKey& root() const { return *root_; }
  // Looks a '\'-separated path up below the root, without following links. The path may start
  // with the root's name and with '\'; an empty path is the root.
  std::shared_ptr<RegistryKey> find(std::string_view path) const;
  // Finds or creates every component of the path (non-volatile unless asked).
  std::shared_ptr<RegistryKey> ensure(std::string_view path, bool isVolatile = false);
  bool remove(std::string_view path);
  // A restart of the machine: every volatile key goes, with everything below it.
  void dropVolatile() { root_->dropVolatile(); }

  // String values hold UTF-16 (NT) rather than bytes (Windows 9x).
  bool wideStrings() const { return wideStrings_; }

  // Splits a path into its components; empty components are kept so callers can reject them.
  static std::vector<std::string_view> split(std::string_view path);

 private:
  std::shared_ptr<RegistryKey> root_;
  bool wideStrings_;
};

// Data as hexadecimal bytes separated by blanks ("42 20").
std::string RegistryBytes(const std::vector<uint8_t>& data);
// REG_SZ, REG_DWORD ... by number; "type N" for one without a name.
std::string RegistryTypeName(uint32_t type);

}  // namespace pellix::sim
