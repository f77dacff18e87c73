#pragma once

#include <string_view>

namespace tovu {

// Values compiled into one build of the installer. The product and the demo/test
// build share every line of code and differ only in the profile they link.
struct BuildProfile {
    std::string_view name;             // "product" or "demo"
    std::string_view repository_base;  // scheme and host, no path, no trailing slash
    std::string_view internet_host;    // target of the internet check
    int internet_port;
};

// The profile this binary was linked with.
const BuildProfile& build_profile();

}  // namespace tovu
