// Registry value types, the same numbers under Windows NT and Windows 9x.
#ifndef PELLIX_PLATFORM_REGISTRY_TYPES_H_
#define PELLIX_PLATFORM_REGISTRY_TYPES_H_

#include "platform/win_types.h"

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;  // text with a terminating zero
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;  // 32 bits, little-endian
inline constexpr ULONG REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ULONG REG_MULTI_SZ = 7;
inline constexpr ULONG REG_QWORD = 11;  // 64 bits, little-endian

#endif  // PELLIX_PLATFORM_REGISTRY_TYPES_H_
