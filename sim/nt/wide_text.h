// Conversions between the UTF-16 text of the Windows interfaces and the UTF-8 the bench keeps
// and prints. Unpaired surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pellix::sim {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace pellix::sim
