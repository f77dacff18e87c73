// The privileged file operations, run through the stand-in pkexec in the sandbox, which
// records every command line it was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::mode_of;
using test::present;
using Lines = std::vector<std::string>;

// Both lists come from one output stream, split at the marker line, and keep the order in which
// lines were printed. Comparing them whole therefore checks the order of the calls as well as
// their text.
struct SystemRun {
    Lines report;  // the driver's RESULT, OK and FAILED lines
    Lines calls;   // pkexec's arguments, one call a line, blank-separated here
};

// A refusal is a pkexec that starts and exits with a failure status (126 in the link case below).
// With a missing one no command starts at all, and the driver reports that differently.
enum class Pkexec { grants, refuses, missing };

// The words of `operation` become the driver's arguments after "system". What the operation
// changes stays in `upper`, so the caller can look at the files once the sandbox has ended.
SystemRun run_system(const fs::path& upper, const Lines& operation, Pkexec pkexec) {
    // Made before the driver starts, so that the cat at the end finds a log even when no call is
    // made, as with an empty list of folders.
    std::string shell = "touch /run/tovu-sandbox/pkexec.log\n";
    if (pkexec == Pkexec::refuses) shell += "touch /run/tovu-sandbox/pkexec-refuse\n";
    // Whether or not the machine has pkexec: the root here has none.
    if (pkexec == Pkexec::missing) {
        // PATH is narrowed to the same four folders that pkexec is removed from, so a copy in some
        // other folder cannot be found. If the removal fails, the shell ends with 99 before the
        // driver runs, and the empty report fails the test.
        shell +=
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
            "rm -f /usr/sbin/pkexec /usr/bin/pkexec /sbin/pkexec /bin/pkexec || exit 99\n";
    }
    // The driver's exit status does not stop the shell, so a failed operation still prints the
    // calls it made before failing.
    shell += "\"$@\"\necho '--- calls'\ncat /run/tovu-sandbox/pkexec.log\n";
    // The second "bash" fills $0. Without it the driver's path would land there and "$@" would
    // begin with "system".
    Lines argv = {"bash", "-c", shell, "bash", test::driver_path("engine_driver"), "system"};
    argv.insert(argv.end(), operation.begin(), operation.end());
    test::SandboxOptions options;
    options.deadline = std::chrono::seconds(90);
    const auto result = test::run_in_sandbox(upper, argv, options);

    SystemRun run;
    std::istringstream in(result.out);
    bool in_calls = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "--- calls") {
            in_calls = true;
        } else if (in_calls) {
            // A tab-separated call such as mkdir, -p, /opt/new/a becomes "mkdir -p /opt/new/a". An
            // argument that itself held a blank could no longer be told from two arguments.
            std::replace(line.begin(), line.end(), '\t', ' ');
            run.calls.push_back(line);
        } else if (line == "OK" || line.starts_with("RESULT: ") || line.starts_with("FAILED: ")) {
            run.report.push_back(line);
        }
    }
    return run;
}

TEST(System, OperationsRunTheirCommandsInOrderAndApplyTheFailureRules) {
    struct Case {
        std::string what;
        Lines operation;
        Pkexec pkexec;
        Lines report;
        Lines calls;
        // What the operation left behind, where the calls alone do not show it.
        std::function<void(const fs::path& upper)> check = [](const fs::path&) {};
    };
    // Shared by the removal and the key: a refused removal counts as OK and a refused key as
    // false, but a pkexec that cannot be started fails both.
    const std::string no_pkexec = "FAILED: [Errno 2] No such file or directory: 'pkexec'";
    const std::vector<Case> cases = {
        {"no folders", {"create_directories"}, Pkexec::grants, {"OK"}, {}},
        {"folders",
         {"create_directories", "/opt/new/a", "/opt/new/b/c"},
         Pkexec::grants,
         {"OK"},
         {"mkdir -p /opt/new/a", "mkdir -p /opt/new/b/c"},
         [](const fs::path& upper) {
             EXPECT_TRUE(fs::is_directory(in_upper(upper, "/opt/new/b/c")));
         }},
        {"a folder fails, the later ones are not tried",
         {"create_directories", "/opt/src/file.txt/x", "/opt/new/d"},
         Pkexec::grants,
         {"FAILED: Command 'pkexec mkdir -p /opt/src/file.txt/x' returned non-zero exit status 1."},
         {"mkdir -p /opt/src/file.txt/x"}},
        {"copy",
         {"copy_file", "/opt/src/file.txt", "/opt/plain.txt"},
         Pkexec::grants,
         {"OK"},
         {"cp /opt/src/file.txt /opt/plain.txt"},
         [](const fs::path& upper) { EXPECT_EQ(mode_of(upper, "/opt/plain.txt"), 0644); }},
        {"copy made executable",
         {"copy_file", "/opt/src/file.txt", "/opt/run.txt", "--executable"},
         Pkexec::grants,
         {"OK"},
         {"cp /opt/src/file.txt /opt/run.txt", "chmod 755 /opt/run.txt"},
         [](const fs::path& upper) { EXPECT_EQ(mode_of(upper, "/opt/run.txt"), 0755); }},
        {"failed copy is not made executable",
         {"copy_file", "/opt/src/missing", "/opt/run2.txt", "--executable"},
         Pkexec::grants,
         {"FAILED: Command 'pkexec cp /opt/src/missing /opt/run2.txt' returned non-zero exit "
          "status 1."},
         {"cp /opt/src/missing /opt/run2.txt"}},
        {"folder copy",
         {"copy_directory", "/opt/src/dir", "/opt/dir-copy"},
         Pkexec::grants,
         {"OK"},
         {"cp -r /opt/src/dir /opt/dir-copy"},
         [](const fs::path& upper) { EXPECT_TRUE(present(upper, "/opt/dir-copy/inner.txt")); }},
        {"link",
         {"create_symlink", "/opt/src/file.txt", "/opt/link"},
         Pkexec::grants,
         {"OK"},
         {"rm -f /opt/link", "ln -sf /opt/src/file.txt /opt/link"},
         [](const fs::path& upper) {
             // Reads the link's own text without following it, since the target is a path inside
             // the sandbox's root and not on the machine running the test.
             EXPECT_EQ(fs::read_symlink(in_upper(upper, "/opt/link")), "/opt/src/file.txt");
         }},
        {"refused removals are ignored",
         {"remove_file", "/opt/src/file.txt"},
         Pkexec::refuses,
         {"OK"},
         {"rm -f /opt/src/file.txt"}},
        {"refused folder removal is ignored",
         {"remove_directory", "/opt/src/dir"},
         Pkexec::refuses,
         {"OK"},
         {"rm -rf /opt/src/dir"}},
        {"refused link fails, its removal does not",
         {"create_symlink", "/opt/src/file.txt", "/opt/link"},
         Pkexec::refuses,
         {"FAILED: Command 'pkexec ln -sf /opt/src/file.txt /opt/link' returned non-zero exit "
          "status 126."},
         {"rm -f /opt/link", "ln -sf /opt/src/file.txt /opt/link"}},
        {"refused key: false, and chmod is not asked for",
         {"create_ssl_key", "/opt/key.pem"},
         Pkexec::refuses,
         {"RESULT: false", "OK"},
         {"openssl genrsa -out /opt/key.pem 4096"}},
        {"no pkexec: even an ignored status fails",
         {"remove_file", "/opt/src/file.txt"},
         Pkexec::missing,
         {no_pkexec},
         {}},
        {"no pkexec: the key fails too",
         {"create_ssl_key", "/opt/key.pem"},
         Pkexec::missing,
         {no_pkexec},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case, so that no link, copy or removal of one case can change the
        // outcome of another.
        test::TempDir dir("engine-system");
        const auto upper = dir / "upper";
        // This plain file is the source of the copies and links, and also the obstacle in the
        // failing folder case: mkdir -p cannot make /opt/src/file.txt/x below something that is
        // not a folder.
        test::write_file(in_upper(upper, "/opt/src/file.txt"), "source\n");
        test::write_file(in_upper(upper, "/opt/src/dir/inner.txt"), "inner\n");

        const SystemRun run = run_system(upper, c.operation, c.pkexec);
        EXPECT_EQ(run.report, c.report);
        EXPECT_EQ(run.calls, c.calls);
        // Cases without a check of their own get the member's default, which does nothing; an
        // empty std::function would throw here.
        c.check(upper);
        // A refused removal removed nothing.
        if (c.pkexec == Pkexec::refuses) {
            // The report of an ignored refusal is the same "OK" as that of a real removal, so only
            // the file still being there tells the two apart.
            EXPECT_TRUE(present(upper, "/opt/src/file.txt"));
        }
    }
}

// The key's size is openssl's answer to the 4096 asked for here (a real generation is in the
// VPN manager's install run); the stand-in openssl makes a small key at once.
TEST(System, SslKeyIsAskedForWith4096BitsAndReadableByItsOwnerOnly) {
    test::TempDir dir("engine-system");
    const auto upper = dir / "upper";
    // Placed in the upper layer, so it serves only the sandbox. The openssl that examines the key
    // further down runs outside it and is the machine's own.
    test::write_executable(in_upper(upper, "/usr/local/bin/openssl"),
                           test::read_file(test::source_dir() / "tools/stand-ins/openssl"));
    const SystemRun run = run_system(upper, {"create_ssl_key", "/opt/key.pem"}, Pkexec::grants);
    EXPECT_EQ(run.report, (Lines{"RESULT: true", "OK"}));
    // The chmod has to follow the generation, as it needs the file to exist; a refused generation
    // ends with the first call alone.
    EXPECT_EQ(run.calls,
              (Lines{"openssl genrsa -out /opt/key.pem 4096", "chmod 600 /opt/key.pem"}));
    EXPECT_EQ(mode_of(upper, "/opt/key.pem"), 0600);
    // Parses the file as a private key and prints nothing; an empty or garbled file would give a
    // non-zero status, which the report and the mode alone would not reveal.
    const auto key = platform::run_process(
        {"openssl", "pkey", "-in", in_upper(upper, "/opt/key.pem").string(), "-noout"});
    EXPECT_EQ(key.exit_status, 0) << key.err;
}

}  // namespace
}  // namespace tovu
