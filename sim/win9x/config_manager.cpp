// The configuration manager part of the substitute: device nodes, their registry keys and their
// allocated configurations.
#include <algorithm>
#include <cstring>

#include "sim/win9x/win9x_services.h"

namespace pellix::sim::w9x {

namespace {
// Keeps a simulated device tree in nodes_ and answers configuration manager queries from it. Setup
// calls add nodes, attach strings and configurations, and queue faults; the query services then
// read that state. A query checks its pointers and the node before it consults the queued faults,
// and looks up data last. Successful or not, it appends a record with its result to configCalls_
// before returning.
constexpr char kClassKey[] = "System\\CurrentControlSet\\Services\\Class\\";
}  // namespace

// The parent handle is stored unchecked. A parent of 0 marks a root, for which getParent reports
// CR_NO_SUCH_DEVNODE.
DEVNODE Win9xServices::addDevNode(DEVNODE parent, std::string_view hardwareKey) {
  DEVNODE node = nextNode_++;
  nodes_[node] = Node{parent, std::string(hardwareKey), std::nullopt};
  registry_.ensure(hardwareKey);
  return node;
}

void Win9xServices::setDevNodeString(DEVNODE node, std::string_view name, std::string_view text) {
  setString(nodes_.at(node).hardwareKey, name, text);
}

// Replaces the node's whole configuration: fields other than the memory windows are zeroed.
void Win9xServices::setAllocatedMemory(DEVNODE node,
                                       const std::vector<std::pair<ULONG, ULONG>>& windows) {
  CMCONFIG config{};
  for (const auto& [base, length] : windows) {
    // The arrays hold MAX_MEM_REGISTERS entries, so further windows are silently dropped.
    if (config.wNumMemWindows == MAX_MEM_REGISTERS) {
      break;
    }
    config.dMemBase[config.wNumMemWindows] = base;
    config.dMemLength[config.wNumMemWindows] = length;
    ++config.wNumMemWindows;
  }
  setAllocatedConfig(node, config);
}

void Win9xServices::setAllocatedConfig(DEVNODE node, const CMCONFIG& config) {
  nodes_.at(node).config = config;
}

void Win9xServices::failConfig(ConfigService service, DEVNODE node, CONFIGRET result) {
  configFaults_.push_back({service, node, result});
}

// The first match in insertion order wins, and a fault queued for node 0 matches any node. Queuing
// CR_SUCCESS for node 5 and then CR_FAILURE for node 0 therefore fails the service for the other
// nodes but leaves node 5 working.
CONFIGRET Win9xServices::configFault(ConfigService service, DEVNODE node) const {
  for (const ConfigFault& f : configFaults_) {
    if (f.service == service && (f.node == 0 || f.node == node)) {
      return f.result;
    }
  }
  return CR_SUCCESS;
}

// Builds the path as text only; the resulting key need not exist. With the software flag, a
// "Driver" value of Display\0000 gives System\CurrentControlSet\Services\Class\Display\0000. A
// false return leaves path untouched.
bool Win9xServices::nodeKeyPath(const Node& node, PCHAR subKey, ULONG flags,
                                std::string* path) const {
  if ((flags & CM_REGISTRY_SOFTWARE) != 0) {
    // The software key is the driver key the hardware key's "Driver" value names.
    auto hardware = registry_.find(node.hardwareKey);
    const RegistryValue* driver = hardware ? hardware->value("Driver") : nullptr;
    // The data is cut at its first zero byte below, which makes sense only for string values.
    if (driver == nullptr || driver->type != REG_SZ) {
      return false;
    }
    *path = kClassKey + std::string(driver->data.begin(),
                                    std::find(driver->data.begin(), driver->data.end(), 0));
  } else {
    *path = node.hardwareKey;
  }
  if (subKey != nullptr && *subKey != 0) {
    *path += "\\" + std::string(subKey);
  }
  return true;
}

CONFIGRET Win9xServices::getParent(PDEVNODE parent, DEVNODE node, ULONG flags) {
  ConfigCall call{ConfigService::GetParent, node, {}, flags, CR_SUCCESS};
  auto it = nodes_.find(node);
  if (parent == nullptr) {
    call.result = CR_INVALID_POINTER;
  } else if (it == nodes_.end()) {
    // The next branch is empty because its condition has already stored the fault in call.result.
    // Without a fault that assignment leaves CR_SUCCESS, which the last branch relies on.
    call.result = CR_INVALID_DEVNODE;
  } else if ((call.result = configFault(call.service, node)) != CR_SUCCESS) {
  } else if (it->second.parent == 0) {
    call.result = CR_NO_SUCH_DEVNODE;
  } else {
    *parent = it->second.parent;
  }
  configCalls_.push_back(call);
  return call.result;
}

CONFIGRET Win9xServices::getDevNodeKey(DEVNODE node, PCHAR subKey, PVOID buffer, ULONG length,
                                       ULONG flags) {
  ConfigCall call{ConfigService::GetDevNodeKey, node, {}, flags, CR_SUCCESS};
  auto it = nodes_.find(node);
  std::string path;
  if (buffer == nullptr) {
    call.result = CR_INVALID_POINTER;
  } else if (it == nodes_.end()) {
    call.result = CR_INVALID_DEVNODE;
  } else if ((call.result = configFault(call.service, node)) != CR_SUCCESS) {
  } else if (!nodeKeyPath(it->second, subKey, flags, &path)) {
    call.result = CR_NO_SUCH_VALUE;
  } else if (path.size() + 1 > length) {
    call.result = CR_BUFFER_SMALL;
  } else {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
  }
  configCalls_.push_back(call);
  return call.result;
}

CONFIGRET Win9xServices::readRegistryValue(DEVNODE node, PCHAR subKey, PCHAR valueName,
                                           ULONG expectedType, PVOID buffer, PULONG length,
                                           ULONG flags) {
  // The name is kept in the record and also used for the lookup, so a null valueName is searched
  // for as an empty name.
  ConfigCall call{ConfigService::ReadRegistryValue, node, valueName != nullptr ? valueName : "",
                  flags, CR_SUCCESS};
  auto it = nodes_.find(node);
  std::string path;
  // Declared outside the condition chain so that the key stays held while v is read.
  std::shared_ptr<RegistryKey> key;
  const RegistryValue* v = nullptr;
  // A null buffer is accepted with a length of 0, which lets a caller ask for the size: a 12-byte
  // value then yields CR_BUFFER_SMALL and sets *length to 12.
  if (length == nullptr || (buffer == nullptr && *length != 0)) {
    call.result = CR_INVALID_POINTER;
  } else if (it == nodes_.end()) {
    call.result = CR_INVALID_DEVNODE;
  } else if ((call.result = configFault(call.service, node)) != CR_SUCCESS) {
  } else if (!nodeKeyPath(it->second, subKey, flags, &path) || !(key = registry_.find(path)) ||
             (v = key->value(call.name)) == nullptr) {
    call.result = CR_NO_SUCH_VALUE;
  } else if (v->type != expectedType) {
    call.result = CR_FAILURE;
  } else if (v->data.size() > *length) {
    *length = static_cast<ULONG>(v->data.size());
    call.result = CR_BUFFER_SMALL;
  } else {
    std::memcpy(buffer, v->data.data(), v->data.size());
    *length = static_cast<ULONG>(v->data.size());
  }
  configCalls_.push_back(call);
  return call.result;
}

CONFIGRET Win9xServices::getAllocLogConf(PCMCONFIG config, DEVNODE node, ULONG flags) {
  ConfigCall call{ConfigService::GetAllocLogConf, node, {}, flags, CR_SUCCESS};
  auto it = nodes_.find(node);
  if (config == nullptr) {
    call.result = CR_INVALID_POINTER;
  } else if (it == nodes_.end()) {
    // Flags are tested before faults, so a bad flag hides a queued one. Values 0 and 1 return the
    // same configuration.
    call.result = CR_INVALID_DEVNODE;
  } else if (flags > 1) {
    call.result = CR_INVALID_FLAG;
  } else if ((call.result = configFault(call.service, node)) != CR_SUCCESS) {
  } else if (!it->second.config) {
    call.result = CR_NO_MORE_LOG_CONF;
  } else {
    *config = *it->second.config;
  }
  configCalls_.push_back(call);
  return call.result;
}

}  // namespace pellix::sim::w9x
