// A small program that unpacks its own bundle as the installer does, so that tests can
// pack it, strip it and run it:
//
//   bundle_driver FILE
//
// Prints FILE from the unpacked data, or "plain" when it carries none (status 0), or
// "DAMAGED: <text>" (status 1).
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/bundle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bundle_driver FILE" << std::endl;
        return 2;
    }
    try {
        const auto folder = tovu::platform::unpack_own_bundle();
        if (!folder) {
            std::cout << "plain" << std::endl;
            return 0;
        }
        std::ifstream in(*folder / argv[1], std::ios::binary);
        std::cout << in.rdbuf();
        tovu::platform::remove_bundle_data_dir();
    } catch (const tovu::platform::BundleDamaged& e) {
        std::cout << "DAMAGED: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
