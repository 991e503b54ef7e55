// The substitute Windows 9x services of the bench: the routines of platform/w9x_services.h that
// the Windows 9x driver builds call besides the port driver. One instance stands for one running
// system; the global routines work on the instance installed with Win9xServices::Scope:
//
//   pellix::sim::w9x::Win9xServices system;
//   system.attachPciBus(&machine.pci);          // the PCI BIOS answers from this bus
//   DEVNODE bridge = system.addDevNode(system.rootDevNode(),
//                                      "Enum\\PCI\\VEN_1180&DEV_0478&SUBSYS_00000000&REV_80\\..");
//   pellix::sim::w9x::Win9xServices::Scope installed(system);
//
// It keeps: the virtual machine manager's registry (HKEY_LOCAL_MACHINE) with key handles;
// device nodes with parents, each with its hardware key in that registry and an allocated
// configuration; Card Services (present or not) with a Socket Services entry (present or not)
// over adapters and their memory windows; the PCI BIOS find-device call answered from a
// sim::PciBus; _MapPhysToLinear answering memory tokens (sim/hw/address_token.h). Every call is
// logged, and each service can be made to fail. Calling a routine with no instance installed
// stops the program with a message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/w9x_services.h"
#include "sim/installed_instance.h"
#include "sim/nt/registry_tree.h"

namespace pellix::sim {
class PciBus;
class MemorySpace;
}  // namespace pellix::sim

namespace pellix::sim::w9x {

// ---- Logs ----

enum class RegistryOp { Open, Close, SetValue };

struct RegistryCall {
  RegistryOp op = RegistryOp::Open;
  std::string path;  // the key's path below HKEY_LOCAL_MACHINE (Open: the key asked for)
  std::string valueName;
  ULONG type = 0;
  std::vector<uint8_t> data;
  LONG result = ERROR_SUCCESS;
};

enum class ConfigService { GetParent, GetDevNodeKey, ReadRegistryValue, GetAllocLogConf };

struct ConfigCall {
  ConfigService service = ConfigService::GetParent;
  DEVNODE node = 0;
  std::string name;  // the value name of ReadRegistryValue
  ULONG flags = 0;
  CONFIGRET result = CR_SUCCESS;
};

struct MapCall {
  ULONG physical = 0;
  ULONG length = 0;
  ULONG flags = 0;
  ULONG_PTR result = 0;
};

struct InterruptCall {
  ULONG interrupt = 0;
  VXD_REGS in{};
  VXD_REGS out{};
  bool handled = false;  // false: no model answers that interrupt (carry set)
};

struct CardServicesCall {
  UCHAR function = 0;
  USHORT handle = 0;
  USHORT length = 0;
  VXD_REGS out{};
};

// ---- PC Card sockets ----

struct SocketWindow {
  UCHAR state = SS_WINDOW_ENABLED;  // DH
  UCHAR flags = 0;                  // BL; SS_WINDOW_BASE_32: the base goes whole in EDI
  ULONG base = 0;                   // physical base in bytes
  ULONG size = SS_WINDOW_UNIT;      // bytes
  UCHAR speed = 0;                  // DL
};

struct SocketAdapter {
  UCHAR sockets = 1;
  std::vector<SocketWindow> windows;
};

struct SocketCall {
  UCHAR function = 0;
  UCHAR adapter = 0;
  UCHAR window = 0;  // BH on the way in
  VXD_REGS in{};
  VXD_REGS out{};
};

struct SetWindowCall {
  UCHAR adapter = 0;
  UCHAR window = 0;
  SocketWindow before;
  SocketWindow after;
};

class Win9xServices : public InstalledInstance<Win9xServices> {
 public:
  // The entry point Card Services hands out for Socket Services.
  static constexpr ULONG kSocketServicesEntry = 0x000C8000;

  Win9xServices();
  ~Win9xServices();
  Win9xServices(const Win9xServices&) = delete;
  Win9xServices& operator=(const Win9xServices&) = delete;

  // What the global routines say when they find no instance installed with Win9xServices::Scope.
  static constexpr char kNotInstalled[] =
      "a Windows 9x service was called with no substitute installed "
      "(pellix::sim::w9x::Win9xServices::Scope)";

  // ---- Registry (HKEY_LOCAL_MACHINE) ----
  RegistryTree& registry() { return registry_; }
  const RegistryTree& registry() const { return registry_; }
  // Paths are below HKEY_LOCAL_MACHINE, such as "System\\CurrentControlSet\\Services\\Class".
  void setValue(std::string_view path, std::string_view name, ULONG type,
                std::vector<uint8_t> data);
  void setString(std::string_view path, std::string_view name, std::string_view text);
  const RegistryValue* value(std::string_view path, std::string_view name) const;
  std::optional<std::vector<uint8_t>> valueData(std::string_view path, std::string_view name) const;
  size_t openKeys() const { return keys_.size(); }
  const std::vector<RegistryCall>& registryCalls() const { return registryCalls_; }
  // The next `times` calls of `op` on `path` (any when empty; times < 0: all) answer `result`.
  void failRegistry(RegistryOp op, std::string_view path, LONG result, int times = -1);

  // ---- Device nodes ----
  DEVNODE rootDevNode() const { return kRootDevNode; }
  // A node below `parent` whose hardware key is `hardwareKey` (a path below HKEY_LOCAL_MACHINE,
  // made in the registry).
  DEVNODE addDevNode(DEVNODE parent, std::string_view hardwareKey);
  bool hasDevNode(DEVNODE node) const { return nodes_.count(node) != 0; }
  // A string value of the node's hardware key (such as "Driver").
  void setDevNodeString(DEVNODE node, std::string_view name, std::string_view text);
  // The allocated configuration: memory windows {base, length}; or a whole record.
  void setAllocatedMemory(DEVNODE node, const std::vector<std::pair<ULONG, ULONG>>& windows);
  void setAllocatedConfig(DEVNODE node, const CMCONFIG& config);
  // `service` answers `result` for `node` (0: every node) from now on.
  void failConfig(ConfigService service, DEVNODE node, CONFIGRET result);
  const std::vector<ConfigCall>& configCalls() const { return configCalls_; }
  // One line per node: "node N (parent P): <hardware key>" and its memory windows.
  std::string dumpDevNodes() const;

  // ---- PC Card services ----
  void setCardServicesPresent(bool present) { cardServices_ = present; }
  void setSocketServicesPresent(bool present) { socketServices_ = present; }
  // Adds an adapter and returns its number.
  UCHAR addSocketAdapter(SocketAdapter adapter);
  SocketAdapter& socketAdapter(UCHAR number) { return adapters_.at(number); }
  // Socket Services function `function` fails (carry set) for `adapter` (0xFF: any) and, for
  // the window functions, `window` (0xFF: any).
  void failSocketCall(UCHAR function, UCHAR adapter = 0xFF, UCHAR window = 0xFF);
  const std::vector<CardServicesCall>& cardServicesCalls() const { return cardCalls_; }
  const std::vector<SocketCall>& socketCalls() const { return socketCalls_; }
  const std::vector<SetWindowCall>& setWindowCalls() const { return setWindowCalls_; }

  // ---- PCI BIOS and real-mode interrupts ----
  void attachPciBus(const PciBus* bus) { pciBus_ = bus; }
  void setPciBiosPresent(bool present) { pciBios_ = present; }
  const std::vector<InterruptCall>& interruptCalls() const { return interruptCalls_; }

  // ---- Memory mapping ----
  // With a memory space attached, only ranges it backs are mapped.
  void attachMemory(const MemorySpace* memory) { memory_ = memory; }
  // The next `times` mappings (times < 0: all) fail with `result` (0 or 0xFFFFFFFF).
  void failMapping(ULONG_PTR result, int times = -1);
  const std::vector<MapCall>& mapCalls() const { return mapCalls_; }

  // ---- Service entries (the global routines forward here) ----
  LONG regOpenKey(HKEY key, PCSTR subKey, PHKEY result);
  LONG regCloseKey(HKEY key);
  LONG regSetValueEx(HKEY key, PCSTR valueName, ULONG type, const BYTE* data, ULONG length);
  ULONG_PTR mapPhysToLinear(ULONG physical, ULONG length, ULONG flags);
  void execVxdInt(ULONG interrupt, PVXD_REGS registers);
  CONFIGRET getParent(PDEVNODE parent, DEVNODE node, ULONG flags);
  CONFIGRET getDevNodeKey(DEVNODE node, PCSTR subKey, PVOID buffer, ULONG length, ULONG flags);
  CONFIGRET readRegistryValue(DEVNODE node, PCSTR subKey, PCSTR valueName, ULONG expectedType,
                              PVOID buffer, PULONG length, ULONG flags);
  CONFIGRET getAllocLogConf(PCMCONFIG config, DEVNODE node, ULONG flags);
  void cardServices(UCHAR function, USHORT handle, PVOID arguments, USHORT length,
                    PVXD_REGS result);
  void socketServices(ULONG entry, PVXD_REGS registers, PVOID ediBuffer);

 private:
  static constexpr DEVNODE kRootDevNode = 1;
  struct Node {
    DEVNODE parent = 0;
    std::string hardwareKey;
    std::optional<CMCONFIG> config;
  };
  struct RegistryFault {
    RegistryOp op;
    std::string path;
    LONG result;
    int remaining;
  };
  struct ConfigFault {
    ConfigService service;
    DEVNODE node;
    CONFIGRET result;
  };
  struct SocketFault {
    UCHAR function;
    UCHAR adapter;
    UCHAR window;
  };

  std::shared_ptr<RegistryKey> keyOf(HKEY key) const;
  std::optional<LONG> registryFault(RegistryOp op, const std::string& path);
  CONFIGRET configFault(ConfigService service, DEVNODE node) const;
  CONFIGRET logConfig(ConfigCall call);
  // The checks every configuration manager service starts with (its pointers, the node, an
  // injected failure): the node, or null with the refusal.
  const Node* configNode(ConfigService service, DEVNODE node, bool pointersValid,
                         CONFIGRET* refused) const;
  // The path of a node's hardware or software key, with SubKey; false when it has none.
  bool nodeKeyPath(const Node& node, PCSTR subKey, ULONG flags, std::string* path) const;
  bool socketFault(UCHAR function, UCHAR adapter, UCHAR window) const;
  void pciBios(VXD_REGS& r) const;

  RegistryTree registry_;
  std::map<HKEY, std::shared_ptr<RegistryKey>> keys_;
  HKEY nextKey_ = 0x00C10004;
  std::vector<RegistryCall> registryCalls_;
  std::vector<RegistryFault> registryFaults_;

  std::map<DEVNODE, Node> nodes_;
  DEVNODE nextNode_ = kRootDevNode + 1;
  std::vector<ConfigFault> configFaults_;
  std::vector<ConfigCall> configCalls_;

  bool cardServices_ = true;
  bool socketServices_ = true;
  std::vector<SocketAdapter> adapters_;
  std::vector<SocketFault> socketFaults_;
  std::vector<CardServicesCall> cardCalls_;
  std::vector<SocketCall> socketCalls_;
  std::vector<SetWindowCall> setWindowCalls_;

  const PciBus* pciBus_ = nullptr;
  bool pciBios_ = true;
  std::vector<InterruptCall> interruptCalls_;

  const MemorySpace* memory_ = nullptr;
  ULONG_PTR mapFailure_ = MAP_PHYS_TO_LINEAR_FAILED;
  int mapFailures_ = 0;
  std::vector<MapCall> mapCalls_;
};

}  // namespace pellix::sim::w9x
