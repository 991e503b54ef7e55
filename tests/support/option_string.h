// An option string as the port driver hands it to HwFindAdapter: a writable copy of the text,
// which the driver lower-cases in place, or none at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellix::test_support {

class OptionString {
 public:
  explicit OptionString(const char* text) {
    if (text != nullptr) {
      buffer_.assign(text, text + std::char_traits<char>::length(text) + 1);
    }
  }
  // What the driver is handed: the copy, or null for no string.
  char* get() { return buffer_.empty() ? nullptr : buffer_.data(); }
  // The text as the driver left it; empty when there was none.
  std::optional<std::string> after() const {
    return buffer_.empty() ? std::nullopt : std::optional<std::string>(buffer_.data());
  }

 private:
  std::vector<char> buffer_;
};

}  // namespace pellix::test_support
