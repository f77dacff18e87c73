// Pins the product build's compiled-in values (this program links the product profile).
#include <gtest/gtest.h>

#include "config/build_profile.h"

TEST(ProductProfile, SpecifiedInternetCheckAndRepositoryBase) {
    const auto& p = tovu::build_profile();
    EXPECT_EQ(p.name, "product");
    EXPECT_EQ(p.internet_host, "8.8.8.8");
    EXPECT_EQ(p.internet_port, 53);
    EXPECT_EQ(p.repository_base, "https://git.tovutools.org");
    EXPECT_NE(p.repository_base.back(), '/');
}
