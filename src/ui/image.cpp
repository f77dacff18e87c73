#include "ui/image.h"

#include <array>
#include <filesystem>
#include <iostream>

#include "config/locale_strings.h"

namespace tovu {
namespace {

struct ImageEntry {
    const char* key;
    const char* first_path;   // relative to the working folder, which the bundle fills
    const char* second_path;  // the system icon folder
};

constexpr std::array<ImageEntry, 6> IMAGE_TABLE{{
    {"app_icon", "./tovu-icons/48/wg_vpn.png", "/usr/share/icons/tovu-icons/48/wg_vpn.png"},
    {"download_icon", "./tovu-icons/32/download.png",
     "/usr/share/icons/tovu-icons/32/download.png"},
    {"download_error_icon", "./tovu-icons/32/download_error.png",
     "/usr/share/icons/tovu-icons/32/download_error.png"},
    {"success_icon", "./tovu-icons/32/download.png", "/usr/share/icons/tovu-icons/32/download.png"},
    {"icon_vpn", "./tovu-icons/48/wg_vpn.png", "/usr/share/icons/tovu-icons/48/wg_vpn.png"},
    {"icon_log", "./tovu-icons/48/log.png", "/usr/share/icons/tovu-icons/48/log.png"},
}};

std::vector<std::string> candidate_paths(const std::string& image_key,
                                         const std::vector<std::string>& fallback_paths) {
    std::vector<std::string> paths;
    for (const auto& entry : IMAGE_TABLE) {
        if (image_key == entry.key) {
            paths = {entry.first_path, entry.second_path};
            break;
        }
    }
    paths.insert(paths.end(), fallback_paths.begin(), fallback_paths.end());
    return paths;
}

}  // namespace

Image::Image(platform::Tcl& tcl) : tcl_(tcl) {}

std::optional<std::string> Image::load_image(const std::string& image_key,
                                             const std::vector<std::string>& fallback_paths) {
    if (const auto cached = images.find(image_key); cached != images.end()) return cached->second;
    for (const auto& path : candidate_paths(image_key, fallback_paths)) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        try {
            const std::string image = tcl_.call({"image", "create", "photo", "-file", path});
            images.emplace(image_key, image);
            return image;
        } catch (const platform::TclError& e) {
            std::cout << text(msgs().MSGP, "fail_load_image") << path << ": " << e.what()
                      << std::endl;
        }
    }
    return std::nullopt;  // not cached: a later request tries the files again
}

}  // namespace tovu
