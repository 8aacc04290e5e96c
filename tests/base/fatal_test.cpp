// The fatal exit: texts and exit statuses.
#include "base/fatal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "base/messages.h"

namespace vantrel {
namespace {

// If fatal_exit ended the process for one of these codes, the test program would end with it, so
// reaching the expectation already proves the return.
TEST(FatalExit, CodesBelowTenReturn) {
    testing::internal::CaptureStderr();
    fatal_exit(0);
    fatal_exit(1);
    fatal_exit(9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FatalExitDeathTest, PrintsTheTextOfTheCodeAndExitsWithIt) {
    // The threadsafe style runs the test program anew for the child, which repeats this body up to
    // the statement under test, language selection included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {10, "Internal error"},         {11, "Illegal parameter"},      {12, "FPU is not found"},
        {13, "Can't open input file"},  {14, "Can't open output file"}, {15, "Internal error"},
        {16, "Illegal output bitrate"}, {17, "Illegal wave type"},      {18, "Internal error"},
        {21, "Internal error"},         {24, "Fail to write"},          {99, "Internal error"},
    };
    select_language(LANG_ENG);
    for (const Case& c : cases) {
        // The pattern is searched for within stderr, so the anchors are what forbid further output
        // before or after the text.
        EXPECT_EXIT(fatal_exit(c.code), testing::ExitedWithCode(c.code),
                    std::string("^\n\n") + c.text + "\n$")
            << c.code;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, whose allocator by default aborts on such a size itself.
TEST(FatalExitDeathTest, AllocationFailureEndsWithStatus21) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checked_calloc(SIZE_MAX / 2, "TEST"), testing::ExitedWithCode(21),
                "^malloc err \\[-?[0-9]+\\]byte.\n\n\nInternal error\n$");
}
#endif

TEST(CheckedCalloc, ZeroFills) {
    auto* p = static_cast<unsigned char*>(checked_calloc(4096, "TEST"));
    int nonzero = 0;
    for (int i = 0; i < 4096; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0);
    // std::free requires the block to come from the malloc family.
    std::free(p);
}

}  // namespace
}  // namespace vantrel
