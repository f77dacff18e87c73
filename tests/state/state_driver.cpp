// Asks the project registry about the host it runs on (inside the sandbox) and prints
// what the registry printed, then one "answer: ..." line per step.
//
//   state_driver STEP KEY [STEP KEY]...   with STEP one of
//     is_installed, installed_version, other_apps (check_other_apps_installed)
//
// A failure that reaches the caller prints "failure: <text>" and ends with status 3.
#include <exception>
#include <iostream>
#include <string>

#include "config/manager.h"
#include "state/app_manager.h"

namespace {
const char* word(bool value) { return value ? "True" : "False"; }
}  // namespace

int main(int argc, char** argv) {
    try {
        tovu::TovuToolsAppConfig::create();
        const tovu::AppManager registry;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string step = argv[i];
            const std::string key = argv[i + 1];
            std::string answer;
            if (step == "is_installed") {
                answer = word(registry.is_installed(key));
            } else if (step == "installed_version") {
                answer = registry.get_installed_version(key);
            } else if (step == "other_apps") {
                answer = word(registry.check_other_apps_installed(key));
            } else {
                std::cerr << "state_driver: unknown step " << step << std::endl;
                return 2;
            }
            std::cout << "answer: " << answer << std::endl;
        }
    } catch (const std::exception& e) {
        std::cout << "failure: " << e.what() << std::endl;
        return 3;
    }
    return 0;
}
