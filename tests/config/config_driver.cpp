// Runs the start-up resource copy on its own, so tests can run it in the sandbox as any
// user:
//
//   config_driver copy BUNDLE ROOT
//
// Prints "OK" (status 0) or "FAILED: <text>" (status 1).
#include <iostream>
#include <stdexcept>
#include <string>

#include "config/resource_copy.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "copy") {
        std::cerr << "usage: config_driver copy BUNDLE ROOT" << std::endl;
        return 2;
    }
    try {
        tovu::copy_resource_groups(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cout << "FAILED: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "OK" << std::endl;
    return 0;
}
