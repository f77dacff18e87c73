// The stand-ins that let the shipped executables start on older C libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

extern "C" int tovu_find_object_by_program_headers(void* address, dl_find_object* result);
extern "C" double __wrap_hypot(double x, double y);

namespace {

using FindObject = int (*)(void*, dl_find_object*);

int in_this_program() { return 1; }

// Where the C library has _dl_find_object, the stand-in gives the same answers: the mapping
// and the frame tables of the object holding an address, or failure outside any.
TEST(GlibcCompat, FindsObjectsAsTheCLibraryDoes) {
    const auto reference =
        reinterpret_cast<FindObject>(dlvsym(RTLD_DEFAULT, "_dl_find_object", "GLIBC_2.35"));
    ASSERT_NE(reference, nullptr) << "the C library here is older than 2.35";
    int on_stack = 0;
    struct Case {
        const char* what;
        void* address;
    } cases[] = {
        {"this program's code", reinterpret_cast<void*>(&in_this_program)},
        {"the C library's code", reinterpret_cast<void*>(&std::printf)},
        {"the math library's code", dlsym(RTLD_DEFAULT, "cos")},
        {"the stack", &on_stack},
        {"nowhere", nullptr},
    };
    for (const Case& c : cases) {
        dl_find_object expected{};
        dl_find_object found{};
        const int expected_result = reference(c.address, &expected);
        EXPECT_EQ(tovu_find_object_by_program_headers(c.address, &found), expected_result)
            << c.what;
        if (expected_result != 0) continue;
        EXPECT_EQ(found.dlfo_map_start, expected.dlfo_map_start) << c.what;
        EXPECT_EQ(found.dlfo_map_end, expected.dlfo_map_end) << c.what;
        EXPECT_EQ(found.dlfo_eh_frame, expected.dlfo_eh_frame) << c.what;
        EXPECT_NE(found.dlfo_eh_frame, nullptr) << c.what;
    }
}

TEST(GlibcCompat, HypotIsTheMathLibrarys) {
    EXPECT_EQ(__wrap_hypot(3.0, 4.0), 5.0);
    EXPECT_EQ(__wrap_hypot(1e300, 1e300), std::hypot(1e300, 1e300));
}

}  // namespace
