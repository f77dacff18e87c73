// Loads the image key app_icon where the working-folder copy is damaged and only the system
// copy below /usr/share is sound. It writes that system copy itself, so it runs only inside
// the project's sandbox. Prints the loader's console lines, then "width <pixels>" or "none".
//
//   image_driver WORKING_FOLDER

#include <filesystem>
#include <iostream>

#include "platform/tcl.h"
#include "support/test_env.h"
#include "ui/image.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: image_driver WORKING_FOLDER\n";
        return 2;
    }
    tovu::platform::set_script_library_fallback(TOVU_BUILD_DIR "/script-library");
    if (!fs::exists("/run/tovu-sandbox")) {
        std::cerr << "image_driver writes below /usr/share: run it in the sandbox\n";
        return 2;
    }
    try {
        tovu::platform::Tcl tcl(true);
        const fs::path system_copy = "/usr/share/icons/tovu-icons/48/wg_vpn.png";
        fs::create_directories(system_copy.parent_path());
        const std::string picture =
            tcl.call({"image", "create", "photo", "-width", "9", "-height", "9"});
        tcl.call({picture, "put", "#27ae60", "-to", "0", "0", "9", "9"});
        tcl.call({picture, "write", system_copy.string(), "-format", "png"});

        const fs::path work = argv[1];
        tovu::test::write_file(work / "tovu-icons/48/wg_vpn.png", "damaged\n");
        fs::current_path(work);

        tovu::Image cache(tcl);
        const auto image = cache.load_image("app_icon");
        std::cout << (image ? "width " + tcl.call({"image", "width", *image}) : "none")
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "image_driver: " << e.what() << "\n";
        return 1;
    }
}
