/*
 * Exercises the output-file API on real files: a name is resolved into a target, the target is
 * opened, bytes are written, and the result is committed or discarded. Each test works in its own
 * temporary directory and compares what the final name holds with the hidden files beside it, so
 * both a lost original and a leftover temporary show up. The last test resolves names too, but
 * compares them with an open input descriptor instead of opening them for output.
 */
#include "bitstream/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/signals.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The two contents differ in length as well as in bytes (3 against 4), so a partial overwrite of
// one by the other cannot pass for either.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w', '!'};

TEST(OutputTarget, KindsOfNames) {
    const std::string dir = test::temp_dir("output_target");
    test::write_file(dir + "/file.mp3", kOld);
    fs::create_directories(dir + "/sub");
    // A symlink stores its target as plain text, so "file.mp3" is looked up from the link's
    // directory, not from the working directory of the test.
    ASSERT_EQ(symlink("file.mp3", (dir + "/link1").c_str()), 0);
    // Two hops: sub/link2 gives sub/../link1, which in turn gives sub/../file.mp3. The expected
    // path below keeps the "..", since the comparison is on the exact string.
    ASSERT_EQ(symlink("../link1", (dir + "/sub/link2").c_str()),
              0);  // relative to its own directory
    // The target does not exist, so the expected kind is a new file, under the name the link
    // points to rather than the link's own.
    ASSERT_EQ(symlink("nowhere.mp3", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (dir + "/fifo_link").c_str()), 0);
    struct Case {
        std::string name;
        OutputKind kind;
        std::string path;  // the name committed to
        bool seekable;
    } cases[] = {
        {"-", OutputKind::standard_output, "-", false},
        {"/dev/null", OutputKind::direct, "/dev/null", false},
        {dir + "/sub", OutputKind::unusable, dir + "/sub", true},
        {dir + "/missing.mp3", OutputKind::new_file, dir + "/missing.mp3", true},
        {dir + "/file.mp3", OutputKind::replaced_file, dir + "/file.mp3", true},
        {dir + "/sub/link2", OutputKind::replaced_file, dir + "/sub/../file.mp3", true},
        {dir + "/dangling", OutputKind::new_file, dir + "/nowhere.mp3", true},
        // Opened by the name given: a link may be one only the kernel can follow.
        {dir + "/fifo_link", OutputKind::direct, dir + "/fifo_link", false},
    };
    for (const Case& c : cases) {
        const OutputTarget t = output_target(c.name.c_str());
        EXPECT_EQ(t.kind, c.kind) << c.name;
        EXPECT_EQ(t.path, c.path) << c.name;
        EXPECT_EQ(output_seekable(t), c.seekable) << c.name;
    }
    OutputFile out;
    // A directory still yields a target; the refusal comes at open. errno is checked straight
    // after, before another call can change it.
    EXPECT_FALSE(output_open(out, output_target((dir + "/sub").c_str())));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(output_is_open(out));
}

TEST(OutputFile, TemporaryFileBesideTheNameUntilCommitted) {
    const std::string dir = test::temp_dir("output_commit");
    const std::string path = dir + "/out.mp3";
    test::write_file(path, kOld);
    OutputFile out;
    ASSERT_TRUE(output_open(out, output_target(path.c_str())));
    ASSERT_TRUE(output_write(out, kNew.data(), kNew.size()));
    // Sharing the directory keeps both names on one file system, which rename and hard links
    // require.
    EXPECT_EQ(fs::path(out.temp).parent_path(), fs::path(path).parent_path());
    EXPECT_EQ(test::hidden_files(dir).size(), 1u);
    // Written bytes must not reach the final name before the commit.
    EXPECT_EQ(test::read_file(path), kOld);
    // Headers go in through the descriptor: read back and rewritten in place.
    uint8_t first[2] = {};
    // Offset 1 of "new!" gives "ew". This needs a descriptor open for reading as well as writing.
    ASSERT_EQ(pread(out.fd, first, 2, 1), 2);
    EXPECT_EQ(first[0], 'e');
    // Overwrites byte 0 only, so the size stays 4 and the contents become "New!".
    ASSERT_TRUE(output_write_at(out, 0, "N", 1));
    EXPECT_EQ(output_size(out), 4);
    // With false as the second argument, the commit replaces the file already at that name.
    ASSERT_TRUE(output_commit(out, false));
    EXPECT_FALSE(output_is_open(out));
    EXPECT_EQ(test::read_file(path), (std::vector<uint8_t>{'N', 'e', 'w', '!'}));
    EXPECT_TRUE(test::hidden_files(dir).empty());
}

// An interrupted stream goes in only while the name is free: a file that
// took the name in the meantime stays too.
TEST(OutputFile, KeepingAnExistingFile) {
    const std::string dir = test::temp_dir("output_keep");
    const std::string path = dir + "/out.mp3";
    {
        OutputFile out;
        ASSERT_TRUE(output_open(out, output_target(path.c_str())));
        ASSERT_TRUE(output_write(out, kNew.data(), kNew.size()));
        test::write_file(path, kOld);  // appears after the start
        // True here does not mean the new bytes went in: the commit also succeeds when it keeps
        // the other file and drops its own temporary.
        EXPECT_TRUE(output_commit(out, true));
        EXPECT_EQ(test::read_file(path), kOld);
        EXPECT_TRUE(test::hidden_files(dir).empty());
    }
    // With the name free again, the same keeping commit must put the new stream in place.
    fs::remove(path);
    OutputFile out;
    ASSERT_TRUE(output_open(out, output_target(path.c_str())));
    ASSERT_TRUE(output_write(out, kNew.data(), kNew.size()));
    EXPECT_TRUE(output_commit(out, true));
    EXPECT_EQ(test::read_file(path), kNew);
}

TEST(OutputFile, UnfinishedStreamLeavesNothing) {
    const std::string dir = test::temp_dir("output_discard");
    const std::string path = dir + "/out.mp3";
    test::write_file(path, kOld);
    {
        OutputFile dropped;
        ASSERT_TRUE(output_open(dropped, output_target(path.c_str())));
        ASSERT_TRUE(output_write(dropped, kNew.data(), kNew.size()));
        OutputFile abandoned;  // never ended: its destructor cleans up
        ASSERT_TRUE(output_open(abandoned, output_target(path.c_str())));
        // Two outputs open for the same name need separate temporaries.
        EXPECT_EQ(test::hidden_files(dir).size(), 2u);
        output_discard(dropped);
        // A repeated discard must be harmless, and a commit after it must report failure, leaving
        // the old file as it was.
        output_discard(dropped);
        EXPECT_FALSE(output_commit(dropped, false));
    }
    EXPECT_TRUE(test::hidden_files(dir).empty());
    EXPECT_EQ(test::read_file(path), kOld);
}

TEST(OutputFile, SameFileIsFoundByDeviceAndInode) {
    const std::string dir = test::temp_dir("output_same");
    const std::string in = dir + "/in.wav";
    test::write_file(in, kOld);
    test::write_file(dir + "/other.wav", kOld);
    // A hard link is a second name for the same inode, while the symlink must be followed to reach
    // it.
    ASSERT_EQ(link(in.c_str(), (dir + "/hard.mp3").c_str()), 0);
    ASSERT_EQ(symlink("in.wav", (dir + "/soft.mp3").c_str()), 0);
    FILE* f = std::fopen(in.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // "/./in.wav" is the same file under a different string, so comparing names would miss it.
    for (const char* name : {"/in.wav", "/hard.mp3", "/soft.mp3", "/./in.wav"})
        EXPECT_TRUE(output_is_input(output_target((dir + name).c_str()), fileno(f))) << name;
    // other.wav holds identical bytes in another inode, so equal contents must not count as a
    // match; a missing name has no inode to compare.
    for (const char* name : {"/other.wav", "/missing.mp3"})
        EXPECT_FALSE(output_is_input(output_target((dir + name).c_str()), fileno(f))) << name;
    std::fclose(f);
}

}  // namespace
}  // namespace vantrel
