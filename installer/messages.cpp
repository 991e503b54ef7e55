/*
 * Looks up console texts with the Message value as table index.
 */
#include "installer/messages.h"

namespace pellix::installer {

namespace {

// Each view's length leaves out the literal's closing NUL.
constexpr std::string_view kTexts[] = {
#define PELLIX_MESSAGE(name, text) std::string_view(text, sizeof(text) - 1),
#include "installer/messages_cp932.inc"
#undef PELLIX_MESSAGE
};
static_assert(std::size(kTexts) == static_cast<size_t>(Message::kCount));

}  // namespace

std::string_view Text(Message message) {
  // kCount would index past the end.
  return kTexts[static_cast<size_t>(message)];
}

}  // namespace pellix::installer
