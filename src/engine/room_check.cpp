#include "engine/room_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <map>

#include "config/locale_strings.h"
#include "engine/action_error.h"

namespace tovu {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// The install scripts fetch each archive with wget into /tmp and unpack it beside the
// archive; the suite's archives are a few MB each and the log viewer's script may fetch two.
// Their sizes are not known before the download, so this is a floor, not a measure.
constexpr std::uint64_t DOWNLOAD_ROOM = 32 * MiB;
// What the suite lays into the system folders: a few MB of programs, themes and icons.
constexpr std::uint64_t INSTALL_ROOM = 16 * MiB;

}  // namespace

std::string size_text(std::uint64_t bytes, Rounding rounding) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + text(msgs().MSGO, "bytes");
    const auto tenths_of = [rounding](double value) {
        return static_cast<std::uint64_t>(rounding == Rounding::up ? std::ceil(value * 10)
                                                                   : std::floor(value * 10));
    };
    double value = static_cast<double>(bytes) / 1024;
    std::uint64_t tenths = tenths_of(value);
    int unit = 0;
    while (tenths >= 10240 && unit < 3) {
        value /= 1024;
        tenths = tenths_of(value);
        ++unit;
    }
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " " + UNITS[unit];
}

std::string no_room_text(const RoomNeed& need, std::optional<std::uint64_t> free_bytes) {
    std::string failure = text(msgs().MSGO, "no_room") + need.folder + ": " +
                          size_text(need.bytes) + text(msgs().MSGO, "room_needed");
    if (free_bytes)
        failure += ", " + size_text(*free_bytes, Rounding::down) + text(msgs().MSGO, "room_free");
    failure += ". " + text(msgs().MSGO, "free_room");
    if (need.state_folder) failure += " " + text(msgs().MSGO, "move_state_folder");
    return failure;
}

std::optional<std::string> room_shortfall(const RoomNeed& need, std::uint64_t free_bytes) {
    if (free_bytes >= need.bytes) return std::nullopt;
    return no_room_text(need, free_bytes);
}

std::vector<RoomNeed> install_room_needs() {
    return {{"/tmp", DOWNLOAD_ROOM, false},
            {"/usr/local/bin", INSTALL_ROOM, false},
            {"/usr/share", INSTALL_ROOM, false},
            {"/usr/lib", INSTALL_ROOM, false}};
}

std::string nearest_existing_folder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
        const std::size_t slash = folder.rfind('/');
        folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    }
    return "/";
}

void check_room(const std::vector<RoomNeed>& needs) {
    // Needs on one file system share its room.
    std::map<dev_t, std::uint64_t> needed_on;
    for (const RoomNeed& need : needs) {
        const std::string folder = nearest_existing_folder(need.folder);
        struct stat st;
        struct statvfs fs;
        if (::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &fs) != 0) continue;
        std::uint64_t& needed = needed_on[st.st_dev];
        needed += need.bytes;
        // The scripts write as root, which may also use the blocks kept for root.
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
        RoomNeed all = need;
        all.bytes = needed;
        if (auto failure = room_shortfall(all, free_bytes)) throw ActionError(*failure);
    }
}

}  // namespace tovu
