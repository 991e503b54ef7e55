// The installer's console texts as the CP932 bytes it writes. The readable source is
// messages.txt; the build converts it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellix::installer {

enum class Message : uint8_t {
#define PELLIX_MESSAGE(name, text) name,
#include "installer/messages_cp932.inc"
#undef PELLIX_MESSAGE
  kCount
};

// The CP932 bytes of a text; data() is NUL-terminated.
std::string_view Text(Message message);

}  // namespace pellix::installer
