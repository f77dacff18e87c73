// The room a root script needs, checked before anything runs as root.
#include "engine/room_check.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "engine/action_error.h"
#include "support/test_env.h"

namespace tovu {
namespace {

// Checks how byte counts are worded, how one need is compared with the free room, and how several
// needs are added up per file system. The first two tests pass plain numbers in and compare whole
// texts, so no disk affects them. The last one asks the real file system under a temporary folder
// and sizes its needs from the free room found there.
constexpr std::uint64_t MiB = 1024 * 1024;

// Sizes round up to a tenth by default: 1025 bytes is just over 1.0 KiB and reads 1.1 KiB.
// Rounding can carry into the next unit, so MiB - 1 bytes reads 1 MiB and not 1024 KiB.
TEST(RoomCheck, SizesReadAsPeopleWriteThemAndNeverSmallerThanTheyAre) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1025, "1.1 KiB"},
        {1536, "1.5 KiB"},
        {MiB - 1, "1 MiB"},
        {MiB, "1 MiB"},
        {2 * MiB, "2 MiB"},
        {32 * MiB + 1, "32.1 MiB"},
        {5 * 1024 * MiB, "5 GiB"},
        {3 * 1024 * 1024 * MiB, "3 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
    // Rounded down, the same count stays in the lower unit: 1023.999 KiB is cut to 1023.9 KiB.
    EXPECT_EQ(size_text(MiB - 1, Rounding::down), "1023.9 KiB");
    EXPECT_EQ(size_text(2 * MiB - 4096, Rounding::down), "1.9 MiB");
    EXPECT_EQ(size_text(2 * MiB, Rounding::down), "2 MiB");
}

TEST(RoomCheck, ShortfallNamesFolderNeedFreeRoomAndWhatToDo) {
    struct Case {
        RoomNeed need;
        std::uint64_t free;
        std::optional<std::string> failure;
    };
    // Free room equal to the need is enough; one byte less fails. The need is rounded up and the
    // free room down, since rounding both up would print 32 MiB needed and 32 MiB free. The flag
    // in RoomNeed adds the XDG_STATE_HOME advice.
    const std::vector<Case> cases = {
        {{"/tmp", 32 * MiB, false}, 32 * MiB, std::nullopt},
        {{"/tmp", 32 * MiB, false}, 40 * MiB, std::nullopt},
        {{"/tmp", 32 * MiB, false},
         32 * MiB - 1,
         "Not enough free space in /tmp: 32 MiB needed, 31.9 MiB free. Please free some space "
         "there."},
        {{"/home/a/.local/state/tovutools-installer", 2 * MiB, true},
         4096,
         "Not enough free space in /home/a/.local/state/tovutools-installer: 2 MiB needed, 4 KiB "
         "free. Please free some space there. Or set XDG_STATE_HOME to a folder on a disk with "
         "room."},
        {{"/usr/share", 16 * MiB, false},
         0,
         "Not enough free space in /usr/share: 16 MiB needed, 0 bytes free. Please free some "
         "space there."},
    };
    for (const Case& c : cases) EXPECT_EQ(room_shortfall(c.need, c.free), c.failure) << c.free;
    // Where the free room is not the limit (a quota), it is left out.
    EXPECT_EQ(no_room_text({"/h", MiB, true}, std::nullopt),
              "Not enough free space in /h: 1 MiB needed. Please free some space there. Or set "
              "XDG_STATE_HOME to a folder on a disk with room.");
}

// Against the real file system of a test folder: the nearest folder that exists is asked,
// and needs in two folders of one file system are added up.
TEST(RoomCheck, NeedsOnOneFileSystemShareItsRoom) {
    test::TempDir dir("tovu-room");
    EXPECT_EQ(nearest_existing_folder((dir / "not/yet/there").string()), dir.path().string());
    EXPECT_EQ(nearest_existing_folder(dir.path().string()), dir.path().string());
    EXPECT_EQ(nearest_existing_folder("/no-such-folder/below"), "/");

    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    const std::uint64_t free_bytes = std::uint64_t(fs.f_bfree) * fs.f_frsize;
    // This fits once but not twice: with 100 GiB free, each need is 60 GiB and two make 120 GiB.
    // Dividing first keeps the product from overflowing.
    const std::uint64_t most = free_bytes / 10 * 6;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    EXPECT_NO_THROW(check_room({{(dir / "a").string(), most, false}}));
    try {
        // b/c does not exist, so its file system has to be found through b. The message still
        // names b/c as it was asked for, with the sum of both needs.
        check_room({{(dir / "a").string(), most, false}, {(dir / "b/c").string(), most, false}});
        ADD_FAILURE() << "two needs of 60 % each fitted";
    } catch (const ActionError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Not enough free space in " +
                                                      (dir / "b/c").string() + ": " +
                                                      size_text(2 * most) + " needed"))
            << e.what();
    }
}

}  // namespace
}  // namespace tovu
