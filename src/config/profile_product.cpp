/*
 * Fixes the product profile at compile time, taking the repository address from the build's macro.
 */
#include "config/build_profile.h"

#ifndef TOVU_REPOSITORY_BASE
#error "TOVU_REPOSITORY_BASE must be set by the build"
#endif

namespace tovu {

const BuildProfile& build_profile() {
    static constexpr BuildProfile PROFILE{"product", TOVU_REPOSITORY_BASE, "8.8.8.8", 53};
    return PROFILE;
}

}  // namespace tovu
