#pragma once

#include <string_view>

namespace tovu {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence. Texts read from files and the network pass this test
// before they are taken as text.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tovu
