// Out of memory inside a codec: a PNG and a progressive JPEG that need more
// than a lowered address-space limit leave no picture, keep no codec memory,
// and the next decode works (run in kximage_oom_probe).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestFiles.h"

namespace {

int RunProbe(const std::string& margin, const std::string& bomb, const std::string& after)
{
    const std::string probe = std::string(TIRVO_BINARY_DIR) + "/image/kximage_oom_probe";
    const std::string cmd = "'" + probe + "' " + margin + " '" + bomb + "' '" + after + "'";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KXImageOutOfMemory, FailedDecodeLeavesNothingBehind)
{
    TempDir dir;
    ASSERT_TRUE(RunPillow({"bombs", dir.Path()}));
    struct Case {
        const char* bomb;
        const char* margin;  // MiB: enough to start decoding, too little to finish
        const char* after;
    } cases[] = {
        // 4096 x 4096 RGBA: 64 MiB of rows and 48 MiB of bitmap fit, the alpha plane does not.
        {"bomb_rgba.png", "120", "small.png"},
        // 4096 x 4096 progressive 4:4:4: 96 MiB of coefficients fit, the bitmap does not.
        {"bomb_progressive.jpg", "120", "medium_progressive.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bomb);
        EXPECT_EQ(RunProbe(c.margin, dir.File(c.bomb), dir.File(c.after)), 0);
    }
}

}  // namespace
