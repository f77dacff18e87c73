#pragma once

#include <stdexcept>
#include <string>

namespace tovu::platform {

// Reading a file failed; what() names the step, the path and the system's reason.
class FileReadError : public std::runtime_error {
  public:
    FileReadError(const std::string& text, int error_number)
        : std::runtime_error(text), error_number_(error_number) {}
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

// The whole content of `path`, read anew. A folder at the path, a file that cannot be
// opened or a read that fails midway are all FileReadError; nothing is read partially.
std::string read_whole_file(const std::string& path);

}  // namespace tovu::platform
