// The platform layer: files, folders, SHA-256, random bytes, environment,
// program path and local time, on both builds (the Windows one under Wine).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/file_copy.hpp"
#include "tests/support/scratch.hpp"

using platform::FileType;
using testing_support::EnvOverride;
using testing_support::Scratch;

namespace {

// Exercises the platform layer against scratch folders and the running system. The file tests
// write through one function and check through others, often readAll and listing, which record a
// failure and return an empty result so that the test can carry on. temporaryWriters lets two
// tests put replaceFile and CopyFile through the same situations. The system tests compare with
// known digests, with environment values they set themselves, or with a separate calendar
// calculation. Tests that need links skip themselves where a link cannot be made.
std::string readAll(const platform::Path& path) {
    auto data = platform::readFile(path);
    EXPECT_TRUE(data) << (data ? "" : data.error().text());
    return data ? *data : std::string();
}

// A set makes the order of the folder's entries irrelevant. Anything but a regular file is entered
// with size 0, because the size reported for a folder depends on the file system.
std::set<std::tuple<std::string, FileType, std::uint64_t>> listing(const platform::Path& folder) {
    std::set<std::tuple<std::string, FileType, std::uint64_t>> entries;
    auto list = platform::listDirectory(folder);
    EXPECT_TRUE(list) << (list ? "" : list.error().text());
    if (list)
        for (const auto& e : *list)
            entries.emplace(e.name, e.type, e.type == FileType::regular ? e.size : 0);
    return entries;
}

} // namespace

TEST(Files, WriteReadAndReplaceRoundTrip) {
    Scratch dir;
    std::string name = "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt";
    // The explicit length of 6 keeps the embedded zero, at which a plain literal would end after
    // "a". The \r\n would show any newline translation on the way in or out.
    std::string data("a\0b\r\nc", 6);
    ASSERT_TRUE(platform::writeFile(dir / name, data));
    EXPECT_EQ(readAll(dir / name), data);
    // The second argument caps the bytes read: 3 gives "a", the zero and "b".
    EXPECT_EQ(*platform::readFile(dir / name, 3), data.substr(0, 3));

    ASSERT_TRUE(platform::replaceFile(dir / name, "new"));
    EXPECT_EQ(readAll(dir / name), "new");
    // The new content goes through a neighbour named with ".tmp", which must be gone after a
    // success.
    EXPECT_FALSE(platform::exists(dir / (name + ".tmp")));

    auto status = platform::statusOf(dir / name);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, FileType::regular);
    EXPECT_EQ(status->size, 3u);

    auto file = platform::File::open(dir / name, platform::File::Mode::read);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file->size(), 3u);
    // From offset 1 of "new" two bytes are left, so a read into 8 bytes returns 2. The read after
    // that returns 0: the end of the file is a count of zero, not an error.
    ASSERT_TRUE(file->seek(1));
    char buffer[8];
    EXPECT_EQ(*file->read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ew");
    EXPECT_EQ(*file->read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(file->close());
}

TEST(Files, MissingFilesReportNotFoundWithThePath) {
    Scratch dir;
    auto read = platform::readFile(dir / "missing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, common::Errc::notFound);
    // Only the start of the message is compared, since the reason after it is the system's own
    // wording. The size check below makes sure that there is one.
    std::string prefix = "open " + dir.at("missing") + ": ";
    EXPECT_EQ(read.error().text().rfind(prefix, 0), 0u) << read.error().text();
    EXPECT_GT(read.error().text().size(), prefix.size());

    EXPECT_EQ(platform::statusOf(dir / "missing").error().kind, common::Errc::notFound);
    // A missing parent folder must give the same kind as a missing file, although Windows has
    // separate error codes for the two.
    EXPECT_EQ(platform::readFile(dir / "no" / "such" / "folder").error().kind, common::Errc::notFound);
    EXPECT_FALSE(platform::removeFile(dir / "missing"));
    EXPECT_FALSE(platform::listDirectory(dir / "missing"));
    EXPECT_FALSE(platform::exists(dir / "missing"));
}

TEST(Files, FoldersAreMadeListedAndRenamed) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "a" / "b" / "c"));
    ASSERT_TRUE(platform::createDirectories(dir / "a" / "b")); // existing is fine
    EXPECT_EQ(platform::statusOf(dir / "a" / "b")->type, FileType::directory);
    ASSERT_TRUE(platform::writeFile(dir / "a" / "file", "12345"));
    ASSERT_TRUE(platform::writeFile(dir / "a" / platform::toPath("\xc3\xbc"), ""));
    // A regular file in the way is an error, both as a parent and as the last part of the path.
    // Only an existing folder counts as success.
    EXPECT_FALSE(platform::createDirectories(dir / "a" / "file" / "x"));
    EXPECT_FALSE(platform::createDirectories(dir / "a" / "file"));

    using Entry = std::tuple<std::string, FileType, std::uint64_t>;
    EXPECT_EQ(listing(dir / "a"),
              (std::set<Entry>{
                  {"b", FileType::directory, 0}, {"file", FileType::regular, 5}, {"\xc3\xbc", FileType::regular, 0}}));
    EXPECT_TRUE(listing(dir / "a" / "b" / "c").empty());

    // A file replaces a file; a folder moves; a folder with content is not replaced.
    ASSERT_TRUE(platform::writeFile(dir / "other", "other"));
    ASSERT_TRUE(platform::renamePath(dir / "other", dir / "a" / "file"));
    EXPECT_EQ(readAll(dir / "a" / "file"), "other");
    ASSERT_TRUE(platform::renamePath(dir / "a" / "b", dir / "moved"));
    EXPECT_TRUE(platform::exists(dir / "moved" / "c"));
    EXPECT_FALSE(platform::exists(dir / "a" / "b"));
    // The target needs content for the refusal below, because POSIX lets a folder be renamed over
    // an empty one.
    ASSERT_TRUE(platform::writeFile(dir / "moved" / "c" / "x", "x"));
    EXPECT_FALSE(platform::renamePath(dir / "a", dir / "moved" / "c"));
}

TEST(Files, AFailedReplaceLeavesNoTemporaryAndTheOldContent) {
    Scratch dir;
    // A folder with something in it cannot be replaced by a file.
    ASSERT_TRUE(platform::createDirectories(dir / "installed.json" / "inside"));
    auto replaced = platform::replaceFile(dir / "installed.json", "new", 0600);
    ASSERT_FALSE(replaced);
    // The prefix places the failure at the rename, after the temporary was written, so the next
    // check really tests that it was cleaned up.
    EXPECT_EQ(replaced.error().text().rfind("rename ", 0), 0u) << replaced.error().text();
    EXPECT_FALSE(platform::exists(dir / "installed.json.tmp"));
    EXPECT_EQ(platform::statusOf(dir / "installed.json" / "inside")->type, FileType::directory);
}

// The temporary beside a file that is replaced by a rename (name + ".tmp")
// is made afresh by each writer: what a crash left there is replaced, and a
// link planted there is removed, never written through.
namespace {

// One way of writing a file through a temporary, with the content it should leave. The name serves
// both as trace label and as the stem of the target's file name.
struct TemporaryWriter {
    const char* name;
    std::function<common::Result<>(const platform::Path&)> write;
    std::string expected;
};

// Also creates the "source" file that the CopyFile entry reads. That entry keeps a reference to
// dir, so the Scratch must outlive the returned vector.
std::vector<TemporaryWriter> temporaryWriters(const Scratch& dir) {
    EXPECT_TRUE(platform::writeFile(dir / "source", "copied"));
    return {
        {"replaceFile", [](const platform::Path& path) { return platform::replaceFile(path, "replaced", 0600); },
         "replaced"},
        {"CopyFile",
         [&dir](const platform::Path& path) { return common::CopyFile(dir.at("source"), platform::toUtf8(path)); },
         "copied"},
    };
}

} // namespace

TEST(Files, AStaleTemporaryIsReplaced) {
    Scratch dir;
    for (const auto& writer : temporaryWriters(dir)) {
        SCOPED_TRACE(writer.name);
        auto target = dir / (std::string(writer.name) + ".json");
        auto temporary = dir / (std::string(writer.name) + ".json.tmp");
        ASSERT_TRUE(platform::writeFile(target, "old"));
        // The stale text is longer than "replaced" or "copied", so a writer that reused the file
        // without truncating it would leave a visible tail.
        ASSERT_TRUE(platform::writeFile(temporary, "a stale temporary, longer than what replaces it"));
        auto written = writer.write(target);
        ASSERT_TRUE(written) << written.error().text();
        EXPECT_EQ(readAll(target), writer.expected);
        EXPECT_FALSE(platform::exists(temporary));
    }
}

TEST(Files, ALinkAtATemporarysNameIsNotFollowed) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "elsewhere", "untouched"));
    for (const auto& writer : temporaryWriters(dir)) {
        SCOPED_TRACE(writer.name);
        auto target = dir / (std::string(writer.name) + ".json");
        auto temporary = dir / (std::string(writer.name) + ".json.tmp");
        std::error_code error;
        std::filesystem::create_symlink(dir / "elsewhere", temporary, error);
        // Making a link can need a privilege on Windows. The skip returns from the whole test, not
        // just from this round of the loop.
        if (error) GTEST_SKIP() << "no file links here: " << error.message();
        auto written = writer.write(target);
        ASSERT_TRUE(written) << written.error().text();
        // A writer that opened the temporary's name through the link would have put its content
        // here.
        EXPECT_EQ(readAll(dir / "elsewhere"), "untouched");
        EXPECT_EQ(readAll(target), writer.expected);
        // Renaming the link itself over the target would leave a symlink there, and statusOf
        // reports a link as a link.
        EXPECT_EQ(platform::statusOf(target)->type, FileType::regular);
        EXPECT_FALSE(platform::exists(temporary));
    }
}

// Folder names made from catalog names may end in a blank; no layer may
// quietly drop it (as Windows' path normalisation would).
TEST(Files, TrailingBlanksAndDotsInNamesStay) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "Foo "));
    ASSERT_TRUE(platform::writeFile(dir / "Foo " / "x.", "x"));
    using Entry = std::tuple<std::string, FileType, std::uint64_t>;
    // The name is read back from the parent folder. If the blank were dropped both when creating
    // and when looking up, the two errors would cancel out and a check by path would notice
    // nothing.
    EXPECT_EQ(listing(dir.folder()), (std::set<Entry>{{"Foo ", FileType::directory, 0}}));
    EXPECT_EQ(listing(dir / "Foo "), (std::set<Entry>{{"x.", FileType::regular, 1}}));
    // The removal has to reach the exact name with its blank, or the folder would still be listed.
    ASSERT_TRUE(platform::removeAll(dir / "Foo "));
    EXPECT_TRUE(listing(dir.folder()).empty());
}

TEST(Files, RemoveAllDeletesTreesWithReadOnlyFiles) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "tree" / "sub" / "deeper"));
    ASSERT_TRUE(platform::writeFile(dir / "tree" / "sub" / "deeper" / "locked", "x"));
    ASSERT_TRUE(platform::writeFile(dir / "tree" / "top", "y"));
    std::error_code ignored;
    // On Windows this sets the read-only attribute, which makes a plain delete fail. On POSIX a
    // delete depends on the permissions of the folder that holds the file.
    std::filesystem::permissions(dir / "tree" / "sub" / "deeper" / "locked", std::filesystem::perms::owner_read,
                                 ignored);
    ASSERT_TRUE(platform::removeAll(dir / "tree"));
    EXPECT_FALSE(platform::exists(dir / "tree"));
    EXPECT_TRUE(platform::removeAll(dir / "tree")); // nothing there is success

    ASSERT_TRUE(platform::writeFile(dir / "single", "z"));
    // A single file is accepted as well as a tree.
    EXPECT_TRUE(platform::removeAll(dir / "single"));
    EXPECT_FALSE(platform::exists(dir / "single"));
}

TEST(Files, RemoveAllNeverFollowsLinks) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "outside"));
    ASSERT_TRUE(platform::writeFile(dir / "outside" / "keep", "keep"));
    ASSERT_TRUE(platform::createDirectories(dir / "tree"));
    std::error_code error;
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree" / "link", error);
    if (error) GTEST_SKIP() << "no folder links here: " << error.message();
    // Makes sure the tree really contains a link before its removal is tested.
    EXPECT_EQ(platform::statusOf(dir / "tree" / "link")->type, FileType::symlink);
    ASSERT_TRUE(platform::removeAll(dir / "tree"));
    EXPECT_FALSE(platform::exists(dir / "tree"));
    // The link goes with the tree, while the folder it points to keeps its content.
    EXPECT_EQ(readAll(dir / "outside" / "keep"), "keep");
}

TEST(Files, CreateNewNeverOpensWhatIsThere) {
    Scratch dir;
    auto made = platform::File::open(dir / "fresh", platform::File::Mode::createNew, 0600);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(made->write("new", 3));
    ASSERT_TRUE(made->close());
    EXPECT_EQ(readAll(dir / "fresh"), "new");

    auto again = platform::File::open(dir / "fresh", platform::File::Mode::createNew);
    ASSERT_FALSE(again);
    // The separate kind lets a caller tell a name that is taken from other failures.
    EXPECT_EQ(again.error().kind, common::Errc::exists);
    EXPECT_EQ(readAll(dir / "fresh"), "new");

    // A link is not followed, whether its target is there or not.
    std::error_code error;
    std::filesystem::create_symlink(dir / "fresh", dir / "link", error);
    std::filesystem::create_symlink(dir / "missing", dir / "dangling", error);
    if (error) GTEST_SKIP() << "no file links here: " << error.message();
    // The dangling link is the harder case: an open that followed it would find no file and create
    // "missing", which the last check rules out.
    for (const char* name : {"link", "dangling"}) {
        auto opened = platform::File::open(dir / name, platform::File::Mode::createNew);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error().kind, common::Errc::exists) << name;
    }
    EXPECT_EQ(readAll(dir / "fresh"), "new");
    EXPECT_FALSE(platform::exists(dir / "missing"));
}

TEST(Files, RelativePathsAreTakenFromTheCurrentFolder) {
    Scratch dir;
    std::error_code error;
    auto previous = std::filesystem::current_path(error);
    std::filesystem::current_path(dir.folder(), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(platform::createDirectories(platform::toPath("rel/sub")));
    // The detour through ".", ".." and a doubled separator has to end at rel/sub/f.txt, which is
    // read back below by way of the scratch folder.
    ASSERT_TRUE(platform::writeFile(platform::toPath("rel/./sub/../sub//f.txt"), "relative"));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous, error);
    EXPECT_EQ(readAll(dir / "rel" / "sub" / "f.txt"), "relative");
}

TEST(Files, TemporaryFoldersAreDistinct) {
    auto a = platform::makeTempDirectory("lorvex-t-");
    // The same prefix again, so the rest of the name has to make the difference.
    auto b = platform::makeTempDirectory("lorvex-t-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(platform::statusOf(*a)->type, FileType::directory);
    EXPECT_EQ(platform::toUtf8(a->filename()).rfind("lorvex-t-", 0), 0u);
    EXPECT_TRUE(platform::removeAll(*a));
    EXPECT_TRUE(platform::removeAll(*b));
}

// Paths past the old 260-character limit work in every operation.
TEST(Files, DeepPathsWorkInEveryOperation) {
    Scratch dir;
    platform::Path deep = dir.folder();
    // Each level adds a separator, 7 characters of "levelN-" and 52 letters, 60 in all. Eight
    // levels add 480, which passes the check for 400 however short the scratch path is.
    for (int level = 0; level < 8; ++level)
        deep /= platform::toPath("level" + std::to_string(level) + "-" + std::string(52, 'a' + level));
    ASSERT_GT(platform::toUtf8(deep).size(), 400u);
    ASSERT_TRUE(platform::createDirectories(deep));
    std::string data(100000, 'q');
    ASSERT_TRUE(platform::writeFile(deep / "original.bin", data));
    auto copied = common::CopyFile(platform::toUtf8(deep / "original.bin"), platform::toUtf8(deep / "copy.bin"));
    ASSERT_TRUE(copied) << copied.error().text();
    ASSERT_TRUE(platform::renamePath(deep / "copy.bin", deep / "renamed.bin"));
    EXPECT_EQ(readAll(deep / "renamed.bin"), data);
    EXPECT_EQ(platform::statusOf(deep / "renamed.bin")->size, data.size());
    using Entry = std::tuple<std::string, FileType, std::uint64_t>;
    EXPECT_EQ(listing(deep), (std::set<Entry>{{"original.bin", FileType::regular, data.size()},
                                              {"renamed.bin", FileType::regular, data.size()}}));
    ASSERT_TRUE(platform::removeFile(deep / "renamed.bin"));
    EXPECT_FALSE(platform::exists(deep / "renamed.bin"));
    // Names level 0 again, whose letter is 'a', so the removal must walk down all eight levels to
    // the files at the bottom.
    ASSERT_TRUE(platform::removeAll(dir.folder() / platform::toPath("level0-" + std::string(52, 'a'))));
    EXPECT_TRUE(listing(dir.folder()).empty());
}

TEST(System, Sha256OfKnownVectors) {
    auto digest = [](std::string_view text) {
        platform::Sha256 hash;
        hash.update(text.data(), text.size());
        return hash.hexDigest();
    };
    // Empty text calls update with a length of zero, which must give the digest of no input.
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes do not fit one 64-byte block together with the padding byte and the 8-byte
    // length (56 + 1 + 8 = 65), so the padding spills into a second block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // A million "a" fed in uneven pieces.
    platform::Sha256 hash;
    // 997 is 15 blocks of 64 and 37 bytes more, so successive pieces start at shifting places
    // within a block. After 1003 full pieces 9 bytes are left, and min cuts the last piece to
    // that.
    std::string piece(997, 'a');
    std::size_t left = 1000000;
    while (left > 0) {
        std::size_t n = std::min(left, piece.size());
        hash.update(piece.data(), n);
        left -= n;
    }
    EXPECT_EQ(hash.hexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(System, HmacSha256OfKnownVectors) {
    struct Case {
        std::string key, message, digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than a block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::hmacSha256(c.key, c.message), c.digest) << c.message;
}

TEST(System, RandomBytesDiffer) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::randomBytes(a, sizeof a));
    ASSERT_TRUE(platform::randomBytes(b, sizeof b));
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so equality would mean the
    // buffers were not filled at random.
    EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));
    std::string big(100000, '\0');
    ASSERT_TRUE(platform::randomBytes(big.data(), big.size()));
    // One byte other than zero is enough here; this shows that a large request writes to the
    // buffer, not how evenly.
    EXPECT_NE(big.find_first_not_of('\0'), std::string::npos);
}

TEST(System, EnvironmentTellsUnsetFromEmpty) {
    EnvOverride variable("LORVEX_TEST_VARIABLE");
    variable.set("wert \xc3\xbc \xe6\x97\xa5");
    EXPECT_EQ(platform::getEnv("LORVEX_TEST_VARIABLE"), "wert \xc3\xbc \xe6\x97\xa5");
    EXPECT_EQ(platform::env("LORVEX_TEST_VARIABLE"), "wert \xc3\xbc \xe6\x97\xa5");
    // Long enough to overrun a modest fixed buffer, so a lookup that cuts the value short would be
    // noticed.
    variable.set(std::string(5000, 'v'));
    EXPECT_EQ(platform::env("LORVEX_TEST_VARIABLE"), std::string(5000, 'v'));
    variable.set("");
    // getEnv returns an empty string for a variable set to nothing and nullopt for one that is
    // unset, whereas env gives "" for both.
    EXPECT_EQ(platform::getEnv("LORVEX_TEST_VARIABLE"), std::optional<std::string>(""));
    variable.unset();
    EXPECT_EQ(platform::getEnv("LORVEX_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(platform::env("LORVEX_TEST_VARIABLE"), "");
}

TEST(System, ProgramPathHostAndProcess) {
    auto self = platform::executablePath();
    ASSERT_TRUE(self) << self.error().text();
    EXPECT_TRUE(self->is_absolute());
    // Only the start of the name is compared, which leaves room for an extension such as .exe.
    EXPECT_EQ(platform::toUtf8(self->filename()).rfind("test_platform", 0), 0u);
    EXPECT_EQ(platform::statusOf(*self)->type, FileType::regular);
    auto host = platform::hostName();
    ASSERT_TRUE(host) << host.error().text();
    EXPECT_FALSE(host->empty());
    EXPECT_GT(platform::processId(), 0);
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts January and February as the end of the year before, so that a leap day is the last
    // day of its year and shifts no month after it.
    y -= m <= 2;
    // The calendar repeats every 400 years. Division rounds toward zero, so a negative year is
    // lowered by 399 first: -1 becomes -400 and falls in era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months count from March as 0, and (153 * month + 2) / 5 gives the days before each: April is
    // 1, and 155 / 5 is March's 31. For m above 2 the -3 wraps as unsigned and still yields the
    // right month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the distance from 1 March of year 0 to 1970-01-01.
    // For that date the era is 4 and the day within it 135080, so 584388 + 135080 - 719468 gives
    // 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

TEST(System, LocalTimeAndItsOffsetAgreeWithUtc) {
    // The moments include the epoch itself, a leap day (951782400 is 11016 days, 29 February
    // 2000), dates in November and July for zones with summer time, and the last second of 2099 in
    // UTC.
    for (std::int64_t moment : {0LL, 951782400LL, 1700000000LL, 1719800000LL, 4102444799LL}) {
        auto t = platform::localTime(moment);
        // Reads the local clock as if it were UTC and then takes the offset away. One hour east of
        // UTC, moment 0 reads 01:00 with an offset of 60, and 3600 - 60 * 60 is 0 again.
        std::int64_t asUtc =
            daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
            t.hour * 3600 + t.minute * 60 + t.second - std::int64_t{t.offsetMinutes} * 60;
        EXPECT_EQ(asUtc, moment);
        // The largest offset in use is UTC+14.
        EXPECT_LE(std::abs(t.offsetMinutes), 14 * 60);
    }
}

TEST(System, UserFoldersFollowTheEnvironment) {
    // The two names hold different values, so a folder taken from the wrong variable would show.
    EnvOverride local("LOCALAPPDATA", "/x/local"), roaming("AppData", "/x/roaming");
    EXPECT_EQ(platform::localDataBase(), "/x/local");
    // Cache and data share one base, so whatever is stored below it must keep the two apart by its
    // own folder names.
    EXPECT_EQ(platform::localCacheBase(), "/x/local");
    EXPECT_EQ(platform::roamingConfigBase(), "/x/roaming");
}
