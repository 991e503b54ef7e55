// How the substitute platform hands mapped addresses to the drivers. A driver never dereferences
// a mapped register address; it passes it back to the port driver's access routines, which decode
// it here. An I/O port is the pointer whose value is the port number, as the x86 port drivers
// hand them out; a memory-space address (a mapped memory window, a linear address from the
// Windows 9x memory mapper) is the physical address offset by kMemoryTokenBase, which no host
// allocation and no port number reaches on the 64-bit host the bench runs on.
#pragma once

#include <cstdint>

namespace pellix::sim {

inline constexpr uintptr_t kMemoryTokenBase = uintptr_t{0x7E} << 40;

inline void* IoToken(uint32_t port) {
  return reinterpret_cast<void*>(uintptr_t{port});
}
inline void* MemoryToken(uint32_t physical) {
  return reinterpret_cast<void*>(kMemoryTokenBase + physical);
}
inline bool IsIoToken(const volatile void* p) {
  return reinterpret_cast<uintptr_t>(p) <= 0xFFFFFFFFu;
}
inline bool IsMemoryToken(const volatile void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return v >= kMemoryTokenBase && v - kMemoryTokenBase <= 0xFFFFFFFFu;
}
// The port number or physical address a token stands for.
inline uint32_t TokenAddress(const volatile void* p) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return static_cast<uint32_t>(v >= kMemoryTokenBase ? v - kMemoryTokenBase : v);
}

}  // namespace pellix::sim
