/*
 * Gives the tests their surroundings: known folders, temporary directories, small file helpers, a
 * repository server run as a child process, and commands run inside the sandbox. The server object
 * keeps its control file and request log in a temporary folder of its own, so a test steers it by
 * rewriting one file and observes it by reading the other. Sandbox runs turn their options into
 * one command line for the sandbox tool and hand it to the platform's process runner, whose result
 * goes back to the caller unchanged.
 */
#include "support/test_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tovu::test {
namespace fs = std::filesystem;

fs::path source_dir() { return TOVU_SOURCE_DIR; }
fs::path build_dir() { return TOVU_BUILD_DIR; }
fs::path test_certs_dir() { return TOVU_TEST_CERTS; }
fs::path fixtures_dir() { return source_dir() / "tests" / "fixtures"; }

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path. The prefix "tovu-test" gives "/tmp/tovu-test-" and six
    // generated characters.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // For an empty file this insertion sets the fail bit on the string stream only, so the result
    // is an empty string and not an error.
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

RepoServer::RepoServer() : RepoServer(Options{}) {}

RepoServer::RepoServer(Options options) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (source_dir() / "tests/server/repo_server.py").string(),
                                     "--port", std::to_string(options.port)};
    // A plain listener gets no control file argument, only the log.
    if (options.plain_listener) {
        argv.insert(argv.end(), {"--plain-listener", "--log", (dir_ / "requests.log").string()});
    } else {
        argv.insert(argv.end(), {"--certs", test_certs_dir().string(), "--cert-kind",
                                 options.cert_kind, "--control", (dir_ / "control.json").string(),
                                 "--log", (dir_ / "requests.log").string()});
    }
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    // These pointers lead into the strings of argv, which must stay unchanged until the spawn
    // below.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number directly. The parent has closed its write end by now;
    // otherwise the read loop below would never see end of file if the server died early.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start the repository server");
    }
    // Set before the port is read, so that stop() can end the child if startup fails.
    pid_ = pid;
    // The server prints "PORT <n>" once it listens.
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) {
        // The destructor does not run when the constructor throws, so the child must be stopped
        // here.
        stop();
        throw std::runtime_error("repository server did not start: " + line);
    }
    // Skips the five characters of the prefix: "PORT 8443" gives 8443.
    port_ = std::stoi(line.substr(5));
}

RepoServer::~RepoServer() { stop(); }

// Does nothing without a running child, so a test may call it early and the destructor again
// later. It waits for the child before dir_ is removed, as members are destroyed after the
// destructor's body.
void RepoServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void RepoServer::set_control(const std::string& json) {
    // The rename replaces the old file in one step within the same folder, so the server never
    // reads half-written JSON.
    const fs::path tmp = dir_ / "control.json.tmp";
    write_file(tmp, json);
    fs::rename(tmp, dir_ / "control.json");
}

std::vector<std::string> RepoServer::request_log() const {
    // The server writes a request's line after answering it, so the client may be done
    // before its last line is there: read until the log has been still for a moment.
    const auto read_lines = [this] {
        std::vector<std::string> lines;
        // A log that does not exist yet reads as no lines.
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    std::vector<std::string> lines = read_lines();
    // Two equal readings 50 ms apart end the wait; a log that keeps growing is returned as it
    // stands after 40 rounds, about 2 s.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<std::string> again = read_lines();
        if (again == lines) break;
        lines = std::move(again);
    }
    return lines;
}

platform::ProcessResult run_in_sandbox(const fs::path& upper, const std::vector<std::string>& argv,
                                       const SandboxOptions& options) {
    // The upper folder's own mode becomes the mode of / inside: a private temporary
    // folder (0700) would lock every unprivileged user out of the whole tree.
    fs::create_directories(upper);
    fs::permissions(upper, fs::perms(0755));
    std::vector<std::string> command = {(source_dir() / "tools/sandbox").string(), "--upper",
                                        upper.string(), "--share-net"};
    if (options.user) command.insert(command.end(), {"--user", *options.user});
    if (options.trust_test_ca) {
        command.insert(command.end(), {"--trust-ca", (test_certs_dir() / "ca.pem").string()});
    }
    if (options.polkit_rules) {
        command.insert(command.end(), {"--polkit", options.polkit_rules->string()});
    }
    for (const auto& e : options.setenv) command.insert(command.end(), {"--setenv", e});
    // A sanitized build inside keeps the suite's sanitizer settings (the sandbox drops the
    // rest of the environment).
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable is left out, while one set to an empty value is still passed on.
        if (const char* value = std::getenv(name)) {
            command.insert(command.end(), {"--setenv", std::string(name) + "=" + value});
        }
    }
    if (options.chdir) command.insert(command.end(), {"--chdir", *options.chdir});
    // Ends the sandbox's own options, so that those in argv go to the command.
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    platform::ProcessOptions process_options;
    process_options.deadline = options.deadline.value_or(std::chrono::minutes(5));
    return platform::run_process(command, process_options);
}

platform::ProcessResult run_bash_in_sandbox(const fs::path& upper, const std::string& script,
                                            const SandboxOptions& options) {
    // The script is a single argument, so it needs no extra quoting on its way to bash.
    return run_in_sandbox(upper, {"bash", "-c", script}, options);
}

std::string driver_path(const std::string& name) { return (build_dir() / "tests" / name).string(); }

}  // namespace tovu::test
