// Small helpers for the NT substitute's tests: open and create keys through the platform
// routines by a full or relative path, as a driver does.
#pragma once

#include <string>
#include <string_view>

#include "platform/nt_kernel.h"

namespace pellix::sim::nt::testing {

// A counted string over its own copy of the text.
struct Name {
  explicit Name(std::u16string_view text) : text_(text) {
    string_.Buffer = text_.data();
    string_.Length = static_cast<USHORT>(text_.size() * sizeof(WCHAR));
    string_.MaximumLength = string_.Length;
  }
  PUNICODE_STRING get() { return &string_; }

 private:
  std::u16string text_;
  UNICODE_STRING string_{};
};

inline NTSTATUS OpenKey(std::u16string_view path, HANDLE* handle,
                        ACCESS_MASK access = KEY_ALL_ACCESS, HANDLE root = nullptr) {
  Name name(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, root, nullptr);
  return ZwOpenKey(handle, access, &attributes);
}

inline NTSTATUS CreateKey(std::u16string_view path, HANDLE* handle, ULONG options,
                          ULONG* disposition = nullptr, HANDLE root = nullptr,
                          ACCESS_MASK access = KEY_ALL_ACCESS) {
  Name name(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             root, nullptr);
  ULONG ignored = 0;
  return ZwCreateKey(handle, access, &attributes, 0, nullptr, options,
                     disposition != nullptr ? disposition : &ignored);
}

inline NTSTATUS SetDword(HANDLE key, std::u16string_view valueName, ULONG value) {
  Name name(valueName);
  return ZwSetValueKey(key, name.get(), 0, REG_DWORD, &value, sizeof value);
}

}  // namespace pellix::sim::nt::testing
