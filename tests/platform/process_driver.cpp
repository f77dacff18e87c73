// Runs one child through the process layer with its output discarded or inherited, so a
// test can see what reaches this program's own standard output and error:
//
//   process_driver discard|inherit
//
// The child prints "child out" and "child err"; the driver then prints "status N".
#include <iostream>
#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
    using tovu::platform::OutputMode;
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "discard" && mode != "inherit") {
        std::cerr << "usage: process_driver discard|inherit" << std::endl;
        return 2;
    }
    tovu::platform::ProcessOptions options;
    options.output = mode == "discard" ? OutputMode::discard : OutputMode::inherit;
    const auto result = tovu::platform::run_process(
        {"sh", "-c", "echo child out; echo child err >&2; exit 3"}, options);
    std::cout << "status " << result.exit_status << " collected " << result.out.size() << " "
              << result.err.size() << std::endl;
    return 0;
}
