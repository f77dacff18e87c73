#include <gtest/gtest.h>

#include "config/manager.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The run's configuration, as the program builds it at start.
    tovu::TovuToolsAppConfig::create();
    return RUN_ALL_TESTS();
}
