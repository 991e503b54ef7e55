// The configuration manager part of the substitute: device nodes, their registry keys and their
// allocated configurations.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/win9x/win9x_services.h"

namespace pellix::sim::w9x {

namespace {
constexpr char kClassKey[] = "System\\CurrentControlSet\\Services\\Class\\";
}  // namespace

DEVNODE Win9xServices::addDevNode(DEVNODE parent, std::string_view hardwareKey) {
  DEVNODE node = nextNode_++;
  nodes_[node] = Node{parent, std::string(hardwareKey), std::nullopt};
  registry_.ensure(hardwareKey);
  return node;
}

void Win9xServices::setDevNodeString(DEVNODE node, std::string_view name, std::string_view text) {
  setString(nodes_.at(node).hardwareKey, name, text);
}

void Win9xServices::setAllocatedMemory(DEVNODE node,
                                       const std::vector<std::pair<ULONG, ULONG>>& windows) {
  CMCONFIG config{};
  for (const auto& [base, length] : windows) {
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

CONFIGRET Win9xServices::configFault(ConfigService service, DEVNODE node) const {
  for (const ConfigFault& f : configFaults_) {
    if (f.service == service && (f.node == 0 || f.node == node)) {
      return f.result;
    }
  }
  return CR_SUCCESS;
}

std::string Win9xServices::dumpDevNodes() const {
  std::string out;
  char line[64];
  for (const auto& [handle, node] : nodes_) {
    std::snprintf(line, sizeof line, "node %u (parent %u): ", handle, node.parent);
    out += line + node.hardwareKey + "\n";
    if (node.config) {
      for (WORD i = 0; i < node.config->wNumMemWindows && i < MAX_MEM_REGISTERS; ++i) {
        std::snprintf(line, sizeof line, "  memory 0x%08X length 0x%X\n",
                      static_cast<unsigned>(node.config->dMemBase[i]),
                      static_cast<unsigned>(node.config->dMemLength[i]));
        out += line;
      }
    }
  }
  return out;
}

bool Win9xServices::nodeKeyPath(const Node& node, PCSTR subKey, ULONG flags,
                                std::string* path) const {
  if ((flags & CM_REGISTRY_SOFTWARE) != 0) {
    // The software key is the driver key the hardware key's "Driver" value names.
    auto hardware = registry_.find(node.hardwareKey);
    const RegistryValue* driver = hardware ? hardware->value("Driver") : nullptr;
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

const Win9xServices::Node* Win9xServices::configNode(ConfigService service, DEVNODE node,
                                                     bool pointersValid, CONFIGRET* refused) const {
  auto it = nodes_.find(node);
  if (!pointersValid) {
    *refused = CR_INVALID_POINTER;
  } else if (it == nodes_.end()) {
    *refused = CR_INVALID_DEVNODE;
  } else if ((*refused = configFault(service, node)) == CR_SUCCESS) {
    return &it->second;
  }
  return nullptr;
}

CONFIGRET Win9xServices::logConfig(ConfigCall call) {
  configCalls_.push_back(call);
  return call.result;
}

CONFIGRET Win9xServices::getParent(PDEVNODE parent, DEVNODE node, ULONG flags) {
  ConfigCall call{ConfigService::GetParent, node, {}, flags, CR_SUCCESS};
  call.result = [&] {
    CONFIGRET refused = CR_SUCCESS;
    const Node* n = configNode(call.service, node, parent != nullptr, &refused);
    if (n == nullptr) {
      return refused;
    }
    if (n->parent == 0) {
      return CR_NO_SUCH_DEVNODE;  // the root
    }
    *parent = n->parent;
    return CR_SUCCESS;
  }();
  return logConfig(call);
}

CONFIGRET Win9xServices::getDevNodeKey(DEVNODE node, PCSTR subKey, PVOID buffer, ULONG length,
                                       ULONG flags) {
  ConfigCall call{ConfigService::GetDevNodeKey, node, {}, flags, CR_SUCCESS};
  call.result = [&] {
    std::string path;
    CONFIGRET refused = CR_SUCCESS;
    const Node* n = configNode(call.service, node, buffer != nullptr, &refused);
    if (n == nullptr) {
      return refused;
    }
    if (!nodeKeyPath(*n, subKey, flags, &path)) {
      return CR_NO_SUCH_VALUE;
    }
    if (path.size() + 1 > length) {
      return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return CR_SUCCESS;
  }();
  return logConfig(call);
}

CONFIGRET Win9xServices::readRegistryValue(DEVNODE node, PCSTR subKey, PCSTR valueName,
                                           ULONG expectedType, PVOID buffer, PULONG length,
                                           ULONG flags) {
  ConfigCall call{ConfigService::ReadRegistryValue, node, valueName != nullptr ? valueName : "",
                  flags, CR_SUCCESS};
  call.result = [&] {
    std::string path;
    CONFIGRET refused = CR_SUCCESS;
    const Node* n = configNode(
        call.service, node, !(length == nullptr || (buffer == nullptr && *length != 0)), &refused);
    if (n == nullptr) {
      return refused;
    }
    std::shared_ptr<RegistryKey> key;
    if (nodeKeyPath(*n, subKey, flags, &path)) {
      key = registry_.find(path);
    }
    const RegistryValue* v = key ? key->value(call.name) : nullptr;
    if (v == nullptr) {
      return CR_NO_SUCH_VALUE;
    }
    if (v->type != expectedType) {
      return CR_FAILURE;
    }
    if (v->data.size() > *length) {
      *length = static_cast<ULONG>(v->data.size());
      return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, v->data.data(), v->data.size());
    *length = static_cast<ULONG>(v->data.size());
    return CR_SUCCESS;
  }();
  return logConfig(call);
}

CONFIGRET Win9xServices::getAllocLogConf(PCMCONFIG config, DEVNODE node, ULONG flags) {
  ConfigCall call{ConfigService::GetAllocLogConf, node, {}, flags, CR_SUCCESS};
  call.result = [&] {
    if (flags > 1) {
      return CR_INVALID_FLAG;  // 0 the allocated, 1 the boot configuration (the same here)
    }
    CONFIGRET refused = CR_SUCCESS;
    const Node* n = configNode(call.service, node, config != nullptr, &refused);
    if (n == nullptr) {
      return refused;
    }
    if (!n->config) {
      return CR_NO_MORE_LOG_CONF;
    }
    *config = *n->config;
    return CR_SUCCESS;
  }();
  return logConfig(call);
}

}  // namespace pellix::sim::w9x
