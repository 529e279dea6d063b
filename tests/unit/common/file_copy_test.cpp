// The all-or-nothing file copy.

#include <gtest/gtest.h>

#include <string>

#include "common/file_copy.hpp"
#include "common/platform/files.hpp"
#include "tests/support/scratch.hpp"

using testing_support::Scratch;

namespace {

// EXPECT_TRUE is used because ASSERT macros need a void function. A failed read therefore marks
// the test failed and carries on with an empty string.
std::string readAll(const platform::Path& path) {
    auto data = platform::readFile(path);
    EXPECT_TRUE(data) << (data ? "" : data.error().text());
    return data ? *data : std::string();
}

// 131 is odd, so any run of 256 indexes would give each byte value once, but i * 131 alone would
// repeat every 256 bytes. Adding i / 251 breaks that period: byte 0 is 0 while byte 256 is 1, so a
// block written twice or in the wrong place shows up in the comparison.
std::string bytesOfEveryValue(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return data;
}

} // namespace

TEST(CopyFile, CopiesEveryByteAndReplacesTheDestination) {
    Scratch dir;
    std::string data = bytesOfEveryValue(300000); // several copy chunks, with NULs
    ASSERT_TRUE(platform::writeFile(dir / "src.bin", data));
    ASSERT_TRUE(platform::writeFile(dir / "dst.bin", "old and longer than nothing"));
    auto copied = common::CopyFile(dir.at("src.bin"), dir.at("dst.bin"));
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(readAll(dir / "dst.bin"), data);
    EXPECT_FALSE(platform::exists(dir / "dst.bin.tmp"));
    EXPECT_EQ(readAll(dir / "src.bin"), data);

    ASSERT_TRUE(platform::writeFile(dir / "empty", ""));
    // The destination holds 300000 bytes at this point, so an empty source must still replace it
    // and leave a length of zero.
    ASSERT_TRUE(common::CopyFile(dir.at("empty"), dir.at("dst.bin")));
    EXPECT_EQ(readAll(dir / "dst.bin"), "");
}

TEST(CopyFile, MissingSourceCreatesNothing) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    auto copied = common::CopyFile(dir.at("nope"), dir.at("dst"));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, common::Errc::notFound);
    // rfind with position 0 can match only at the start, so this tests a prefix. The prefix names
    // the step that failed.
    EXPECT_EQ(copied.error().text().rfind("open ", 0), 0u) << copied.error().text();
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}

TEST(CopyFile, FailedRenameLeavesNoTemporaryAndKeepsTheDestination) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "src", "new"));
    // A folder with content cannot be replaced by a file on either platform.
    ASSERT_TRUE(platform::createDirectories(dir / "dst"));
    ASSERT_TRUE(platform::writeFile(dir / "dst" / "inside", "keep"));
    auto copied = common::CopyFile(dir.at("src"), dir.at("dst"));
    ASSERT_FALSE(copied);
    // The "rename " prefix shows that the copy got as far as its last step. Without it the next
    // check could pass simply because no temporary had been made yet.
    EXPECT_EQ(copied.error().text().rfind("rename ", 0), 0u) << copied.error().text();
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst" / "inside"), "keep");
}

TEST(CopyFile, UnwritableTemporaryFailsBeforeTouchingTheDestination) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "src", "new"));
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    // A folder where the temporary file would go makes its creation fail.
    ASSERT_TRUE(platform::createDirectories(dir / "dst.tmp"));
    // Only the failure is checked here, as the folder put at dst.tmp stays there and says nothing
    // about clean-up.
    EXPECT_FALSE(common::CopyFile(dir.at("src"), dir.at("dst")));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}

TEST(CopyFile, SourceThatCannotBeReadRemovesTheTemporary) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "folder"));
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    // On Linux a folder can be opened for reading and only the read fails. The checks hold
    // whichever step reports the error.
    EXPECT_FALSE(common::CopyFile(dir.at("folder"), dir.at("dst")));
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}
