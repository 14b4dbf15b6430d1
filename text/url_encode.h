#pragma once

#include <string>
#include <string_view>

namespace tb::text {

// Every byte of the UTF-8 form of the local text as "%XX" (upper case). Yields to the
// window events after each byte.
std::string urlEncode(std::string_view text);

}  // namespace tb::text
