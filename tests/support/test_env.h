#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tovu::test {

std::filesystem::path source_dir();
std::filesystem::path build_dir();
std::filesystem::path test_certs_dir();
std::filesystem::path fixtures_dir();

// A fresh folder below /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "tovu-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// The project's HTTPS repository server on loopback, stopped when the object goes.
class RepoServer {
  public:
    struct Options {
        int port = 0;  // 0: the server picks one
        std::string cert_kind = "good";
        std::vector<std::string> extra_args;  // e.g. {"--top-folder", "Tarn-Ix=Tarn-Ix"}
        bool plain_listener = false;          // a plain TCP listener instead
    };
    RepoServer();
    explicit RepoServer(Options options);
    ~RepoServer();
    RepoServer(const RepoServer&) = delete;
    RepoServer& operator=(const RepoServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Writes the control file that the server re-reads on every request.
    void set_control(const std::string& json);
    // Lines of the request log so far ("GET /path 200"; "TCP - accepted" for a plain
    // listener).
    std::vector<std::string> request_log() const;
    void stop();

  private:
    int pid_ = -1;
    int port_ = 0;
    TempDir dir_{"tovu-server"};
};

struct SandboxOptions {
    std::optional<std::string> user;  // run as this unprivileged user
    bool trust_test_ca = true;
    std::vector<std::string> setenv;  // "K=V"
    std::optional<std::string> chdir;
    std::optional<std::chrono::milliseconds> deadline;
    // The real pkexec with polkitd and these rules instead of the stand-in (--polkit).
    std::optional<std::filesystem::path> polkit_rules;
};

// Runs `argv` as root (or `user`) in the project's sandbox over an overlay of / whose
// upper folder is `upper`, sharing this test's loopback-only network namespace.
platform::ProcessResult run_in_sandbox(const std::filesystem::path& upper,
                                       const std::vector<std::string>& argv,
                                       const SandboxOptions& options = {});

// Runs a bash script text in the sandbox (as root unless options.user).
platform::ProcessResult run_bash_in_sandbox(const std::filesystem::path& upper,
                                            const std::string& script,
                                            const SandboxOptions& options = {});

// Path of a test driver program built next to the tests.
std::string driver_path(const std::string& name);

}  // namespace tovu::test
