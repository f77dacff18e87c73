#pragma once
// Whether a folder's file system has the room that a root script needs there, checked before
// anything runs as root: a script that stops half-way for lack of room leaves half an install.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovu {

// The room a root script needs in one folder, and what the user can do where it is missing.
struct RoomNeed {
    std::string folder;
    std::uint64_t bytes = 0;
    bool state_folder = false;  // the output files' folder, which XDG_STATE_HOME can move
};

// A size as people read it: "512 bytes", "4 KiB", "1.5 MiB", "2 GiB", with one decimal where
// it is not whole; rounded up (a need is never shown smaller than it is) or down (free room
// never larger).
enum class Rounding { up, down };
std::string size_text(std::uint64_t bytes, Rounding rounding = Rounding::up);

// The failure text for a need that does not fit: the folder, the room needed, the free room
// where it is known, and what to do.
std::string no_room_text(const RoomNeed& need, std::optional<std::uint64_t> free_bytes);

// Nothing when `free_bytes` holds the need, else no_room_text.
std::optional<std::string> room_shortfall(const RoomNeed& need, std::uint64_t free_bytes);

// The room the install scripts need: where they download and unpack (/tmp) and the folders
// they install into.
std::vector<RoomNeed> install_room_needs();

// The nearest folder of the absolute `path` that exists: the path itself, or the one above.
std::string nearest_existing_folder(const std::string& path);

// Throws ActionError with room_shortfall's text for the first need its file system cannot
// hold; needs on the same file system are added up. A folder whose file system cannot be
// asked is passed over: the script itself will say what goes wrong there.
void check_room(const std::vector<RoomNeed>& needs);

}  // namespace tovu
