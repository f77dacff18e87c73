#include <gtest/gtest.h>

#include "config/manager.h"
#include "platform/interrupt.h"
#include "platform/tcl.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Outside the bundle, interpreters use the build tree's copy of the script libraries.
    tovu::platform::set_script_library_fallback(TOVU_BUILD_DIR "/script-library");
    // The run's configuration, as the program builds it at start.
    tovu::TovuToolsAppConfig::create();
    return RUN_ALL_TESTS();
}
