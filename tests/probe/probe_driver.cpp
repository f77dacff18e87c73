// Runs host detection inside the sandbox and prints its answers, one line each.
//
//   probe_driver STEP...   with STEP one of
//     get_os                  prints the distribution name
//     set_os_release TEXT     replaces /etc/os-release with TEXT (as root)
//     repository_access URL   prints "reachable" or "unreachable" (the repository check)
//
// A failure that reaches the caller prints "failure: <text>" and ends with status 3.
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "probe/detector.h"
#include "probe/network.h"

int main(int argc, char** argv) {
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string step = argv[i];
            if (step == "get_os") {
                std::cout << tovu::Detector::get_os() << std::endl;
            } else if (step == "set_os_release" && i + 1 < argc) {
                std::ofstream("/etc/os-release", std::ios::trunc) << argv[++i];
            } else if (step == "repository_access" && i + 1 < argc) {
                const bool reachable =
                    tovu::NetworkChecker::check_repository_access(argv[++i], 2.0);
                std::cout << (reachable ? "reachable" : "unreachable") << std::endl;
            } else {
                std::cerr << "probe_driver: unknown step " << step << std::endl;
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::cout << "failure: " << e.what() << std::endl;
        return 3;
    }
    return 0;
}
