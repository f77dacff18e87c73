#pragma once

#include <string>
#include <vector>

namespace tovu {

// Single file operations run as root, each through its own pkexec run.
class System {
  public:
    static void create_directories(const std::vector<std::string>& paths);
    static void copy_file(const std::string& source, const std::string& destination,
                          bool make_executable = false);
    static void copy_directory(const std::string& source, const std::string& destination);
    static void remove_file(const std::string& path);
    static void remove_directory(const std::string& path);
    static void create_symlink(const std::string& target, const std::string& link);
    static bool create_ssl_key(const std::string& key_path);
};

}  // namespace tovu
