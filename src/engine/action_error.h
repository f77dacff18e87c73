#pragma once

#include <stdexcept>
#include <string>

namespace tovu {

// A failure of an operation that changes the system; what() is the finished, translated
// text that the window shows unchanged.
class ActionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovu
