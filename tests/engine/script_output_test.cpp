// Where a root script's output goes: the state folder by the environment, and the files'
// checks and lock.
#include "engine/script_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/action_error.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

TEST(ScriptOutput, StateFolderFollowsXdgStateHomeOnlyWhenAbsolute) {
    struct Case {
        const char* xdg;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {nullptr, "/home/u/.local/state/tovutools-installer"},
        {"", "/home/u/.local/state/tovutools-installer"},
        {"state", "/home/u/.local/state/tovutools-installer"},
        {"./s", "/home/u/.local/state/tovutools-installer"},
        {"/var/st", "/var/st/tovutools-installer"},
        {"/var/st//", "/var/st/tovutools-installer"},
        {"/", "/tovutools-installer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state_folder_for(c.xdg, "/home/u"), c.folder) << (c.xdg ? c.xdg : "unset");
    }
}

// Made where missing (0700 folders, 0600 files), emptied for each script, and held while a
// claim is open: a second claim, this process's own included, gets nothing.
TEST(ScriptOutput, ClaimMakesEmptyPrivateFilesAndHoldsTheLock) {
    test::TempDir home("tovu-state");
    const fs::path folder = home / "new/state/tovutools-installer";
    test::write_file(home / "new/state/tovutools-installer/root-script.stdout", "last run\n");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "root-script.stdout").c_str(), 0644);
    {
        auto files = claim_script_output(folder);
        ASSERT_TRUE(files.has_value());
        EXPECT_EQ(files->out_path, (folder / "root-script.stdout").string());
        EXPECT_EQ(files->err_path, (folder / "root-script.stderr").string());
        EXPECT_EQ(read_script_output(files->out.get(), files->out_path), "");
        for (const char* name : {"root-script.stdout", "root-script.stderr"}) {
            EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms(0600)) << name;
        }
        ASSERT_EQ(::write(files->err.get(), "oops\n", 5), 5);
        EXPECT_EQ(read_script_output(files->err.get(), files->err_path), "oops\n");
        EXPECT_FALSE(claim_script_output(folder).has_value());
    }
    EXPECT_TRUE(claim_script_output(folder).has_value());

    const fs::path made = home / "made/tovutools-installer";
    ASSERT_TRUE(claim_script_output(made).has_value());
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(home / "made").permissions(), fs::perms(0700));
}

// Never through a link, never a file with a second name, never a folder others may write to.
TEST(ScriptOutput, FilesAndFoldersThatOthersCouldReachAreRefused) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> prepare;  // given the folder, which exists
        std::string refused_path;                      // below the folder; "" for itself
    };
    const std::vector<Case> cases = {
        {"folder others may write to", [](const fs::path& f) { ::chmod(f.c_str(), 0777); }, ""},
        // A private group is still a group: whoever joins it later could swap the files.
        {"folder its group may write to", [](const fs::path& f) { ::chmod(f.c_str(), 0770); }, ""},
        {"folder of another user", [](const fs::path& f) { (void)::chown(f.c_str(), 4242, -1); },
         ""},
        {"output file a link",
         [](const fs::path& f) { fs::create_symlink(f / "elsewhere", f / "root-script.stdout"); },
         "root-script.stdout"},
        {"error file a second name of another file",
         [](const fs::path& f) {
             test::write_file(f / "precious", "keep\n");
             fs::create_hard_link(f / "precious", f / "root-script.stderr");
         },
         "root-script.stderr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir home("tovu-state");
        const fs::path folder = home / "tovutools-installer";
        fs::create_directory(folder);
        c.prepare(folder);
        const std::string path =
            c.refused_path.empty() ? folder.string() : (folder / c.refused_path).string();
        try {
            claim_script_output(folder);
            ADD_FAILURE() << "not refused";
        } catch (const ActionError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(": '" + path + "'"), std::string::npos) << text;
        }
        if (fs::exists(folder / "precious")) {
            EXPECT_EQ(test::read_file(folder / "precious"), "keep\n");
        }
    }
}

}  // namespace
}  // namespace tovu
