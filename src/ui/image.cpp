/*
 * Turns an image key into a Tk photo image by trying files in order until Tk accepts one. The
 * candidates come from a fixed table, then from the caller's fallback paths. A success is
 * remembered under its key, so later requests for it skip the disk.
 */
#include "ui/image.h"

#include <array>
#include <filesystem>
#include <iostream>

#include "config/locale_strings.h"

namespace tovu {
namespace {

struct ImageEntry {
    const char* key;
    int size;  // pixels at 96 DPI: the icon set's folder
    const char* file;
};

// Each picture is tried in the working folder, which the bundle fills, then in the system
// icon folder.
constexpr const char* WORKING_ICONS = "./tovu-icons/";
constexpr const char* SYSTEM_ICONS = "/usr/share/icons/tovu-icons/";

constexpr std::array<ImageEntry, 6> IMAGE_TABLE{{
    {"app_icon", 48, "wg_vpn.png"},
    {"download_icon", 32, "download.png"},
    {"download_error_icon", 32, "download_error.png"},
    {"success_icon", 32, "download.png"},
    {"icon_vpn", 48, "wg_vpn.png"},
    {"icon_log", 48, "log.png"},
}};

// The folder outranks the size: if icon_size(32) gives 64, "download.png" is tried in the working
// folder under 64 and 32, then in the system folder under 64 and 32. A key not in the table yields
// the fallback paths alone.
std::vector<std::string> candidate_paths(const std::string& image_key, const UiScale& scale,
                                         const std::vector<std::string>& fallback_paths) {
    std::vector<std::string> paths;
    for (const auto& entry : IMAGE_TABLE) {
        if (image_key != entry.key) continue;
        std::vector<int> sizes{scale.icon_size(entry.size)};
        // An unchanged size is listed once, so no path is tried twice.
        if (sizes.front() != entry.size) sizes.push_back(entry.size);
        for (const char* folder : {WORKING_ICONS, SYSTEM_ICONS}) {
            for (const int size : sizes) {
                paths.push_back(folder + std::to_string(size) + "/" + entry.file);
            }
        }
        break;
    }
    paths.insert(paths.end(), fallback_paths.begin(), fallback_paths.end());
    return paths;
}

}  // namespace

Image::Image(platform::Tcl& tcl) : tcl_(tcl) {}

std::optional<std::string> Image::load_image(const std::string& image_key,
                                             const std::vector<std::string>& fallback_paths) {
    // A cached key ignores `fallback_paths` and any later change of `scale`.
    if (const auto cached = images.find(image_key); cached != images.end()) return cached->second;
    for (const auto& path : candidate_paths(image_key, scale, fallback_paths)) {
        // With an error code, a failed check skips the path instead of throwing.
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        try {
            const std::string image = tcl_.call({"image", "create", "photo", "-file", path});
            images.emplace(image_key, image);
            return image;
        } catch (const platform::TclError& e) {
            // A file that exists but that Tk rejects is reported, and the next candidate gets its
            // turn.
            std::cout << text(msgs().MSGP, "fail_load_image") << path << ": " << e.what()
                      << std::endl;
        }
    }
    return std::nullopt;  // not cached: a later request tries the files again
}

}  // namespace tovu
