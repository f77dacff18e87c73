#include "config/build_profile.h"

#ifndef TOVU_DEMO_REPOSITORY_PORT
#error "TOVU_DEMO_REPOSITORY_PORT must be set by the build"
#endif
#ifndef TOVU_DEMO_INTERNET_PORT
#error "TOVU_DEMO_INTERNET_PORT must be set by the build"
#endif

#define TOVU_STR2(x) #x
#define TOVU_STR(x) TOVU_STR2(x)

namespace tovu {

// Everything on loopback: the tests and the demo run the repository server and a plain
// listener for the internet check inside a network namespace of their own.
const BuildProfile& build_profile() {
    static constexpr BuildProfile PROFILE{"demo",
                                          "https://127.0.0.1:" TOVU_STR(TOVU_DEMO_REPOSITORY_PORT),
                                          "127.0.0.1", TOVU_DEMO_INTERNET_PORT};
    return PROFILE;
}

}  // namespace tovu
