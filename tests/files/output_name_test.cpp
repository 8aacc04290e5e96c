// Output naming of the file layer: the name an input implies and the
// output folder it is put in, within the name buffer's length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/file_start.h"
#include "model/settings.h"

namespace vantrel {
namespace {

TEST(OutputNames, DeriveAndPlace) {
    struct Case {
        const char* input;
        const char* expected;  // null: does not fit
    } derive[] = {{"song.wav", "song.mp3"},
                  // Audio kinds the encoder reads lose their extension too,
                  // other long extensions stay.
                  {"song.flac", "song.mp3"},
                  {"song.AIFF", "song.mp3"},
                  {"d.x/song.aifc", "d.x/song.mp3"},
                  {"song.opus", "song.mp3"},
                  {"song.wave", "song.mp3"},
                  {"song.rf64", "song.mp3"},
                  {"song.oga", "song.mp3"},
                  {"notes.text", "notes.text.mp3"},
                  {"song.flac2", "song.flac2.mp3"},
                  {"dir/.flac", "dir/.flac.mp3"},
                  {"dir.flac/song", "dir.flac/song.mp3"},
                  {"dir.d\\song", "dir.d\\song.mp3"},
                  {"dir.d/song", "dir.d/song.mp3"},
                  {"a.b", "a.mp3"},
                  {".wav", ".mp3"},
                  {"x.y/z", "x.y/z.mp3"},
                  {"", ".mp3"}};
    for (const Case& c : derive) {
        char out[kNameMax] = {};
        ASSERT_TRUE(derive_output_name(c.input, out)) << c.input;
        EXPECT_STREQ(out, c.expected);
    }
    char out[kNameMax] = {};
    EXPECT_TRUE(derive_output_name(std::string(251, 'n').c_str(), out));
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_FALSE(derive_output_name(std::string(252, 'n').c_str(), out));
    EXPECT_TRUE(
        derive_output_name((std::string(251, 'n') + ".wav").c_str(), out));  // the cut name fits

    struct DirCase {
        const char* dir;
        const char* name;
        const char* expected;
    } place[] = {{"out", "song.mp3", "out/song.mp3"},
                 {"out/", "song.mp3", "out/song.mp3"},
                 {"/abs/out", "a/b/c.mp3", "/abs/out/c.mp3"},
                 {"out", "dir\\song.mp3", "out/dir\\song.mp3"},
                 // A three-byte UTF-8 character whose bytes look like Shift_JIS lead bytes.
                 {"out", "\xE3\x81\x81/x.mp3", "out/x.mp3"}};
    for (const DirCase& c : place) {
        char name[kNameMax] = {};
        std::strcpy(name, c.name);
        ASSERT_TRUE(apply_output_dir(c.dir, name)) << c.dir;
        EXPECT_STREQ(name, c.expected);
    }
    char name[kNameMax] = {};
    std::strcpy(name, std::string(200, 'f').c_str());
    EXPECT_TRUE(apply_output_dir(std::string(54, 'd').c_str(), name));  // 54 + 1 + 200 = 255
    std::strcpy(name, std::string(200, 'f').c_str());
    EXPECT_FALSE(apply_output_dir(std::string(55, 'd').c_str(), name));
    EXPECT_EQ(std::string(name), std::string(200, 'f'));  // unchanged on failure
}

}  // namespace
}  // namespace vantrel
