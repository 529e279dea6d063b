// Unpacking a zip with several threads: what lands on disk and which error is
// reported must be what the ordered walk of the central directory gives.

#include <gtest/gtest.h>

#include <map>

#include "fixture.hpp"
#include "lorvex-desktop/archive/stream.hpp"

namespace {

using archivetest::Tree;
using archivetest::ZipBuilder;
using archivetest::ZipEntry;

// Several threads however small the archive; more than this machine may have
// cores, so that threads interleave even on one.
constexpr archive::UnzipOptions together{.threads = 4, .bytesPerThread = 0, .minFiles = 2};
constexpr archive::UnzipOptions inOrder{.threads = 1};

std::string name(int i) { return "f" + std::to_string(i); }

// Every file under `folder` with its content and whether it may run, every
// folder with a trailing "/", links with "@".
using Snapshot = std::map<std::string, std::string>;

void snap(const std::string& folder, const std::string& prefix, Snapshot& out) {
    auto entries = platform::listDirectory(platform::toPath(folder));
    if (!entries) return;
    for (const auto& entry : *entries) {
        std::string path = folder + archive::paths::separator() + entry.name;
        std::string relative = prefix + entry.name;
        if (entry.type == platform::FileType::directory) {
            out[relative + "/"] = "";
            snap(path, relative + "/", out);
        } else if (entry.type == platform::FileType::symlink) {
            out[relative + "@"] = "";
        } else {
            auto data = platform::readFile(platform::toPath(path));
            auto perms = std::filesystem::status(platform::toPath(path)).permissions();
            bool runs = (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
            out[relative] = (data ? *data : "<unreadable>") + (runs ? " [x]" : "");
        }
    }
}

class ZipThreads : public archivetest::Unpack {
  protected:
    common::Result<> unzipInto(const std::string& bytes, const std::string& dest, const archive::UnzipOptions& how,
                               const archive::Limits& limits = {}) {
        std::string file = in("download");
        EXPECT_TRUE(platform::writeFile(platform::toPath(file), bytes));
        EXPECT_TRUE(platform::removeAll(platform::toPath(dest)));
        EXPECT_TRUE(platform::createDirectories(platform::toPath(dest)));
        return archive::unzip(file, dest, how, limits);
    }

    Snapshot snapshot(const std::string& folder) const {
        Snapshot out;
        snap(folder, "", out);
        return out;
    }

    // Unpacks `bytes` in order and with threads, a few times since threads
    // interleave differently each time, and expects the same error text and,
    // on success, the same files. Returns the ordered walk's result.
    common::Result<> expectSameAsInOrder(const std::string& bytes, int rounds = 4) {
        std::string ordered = in("ordered");
        auto expected = unzipInto(bytes, ordered, inOrder);
        Snapshot expectedFiles = snapshot(ordered);
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            auto got = unzipInto(bytes, dest_, together);
            EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(expected));
            if (!got && !expected) {
                // Error texts name the destination; both runs must name it alike.
                std::string text = got.error().text(), wanted = expected.error().text();
                if (auto at = wanted.find(ordered); at != std::string::npos) wanted.replace(at, ordered.size(), dest_);
                EXPECT_EQ(text, wanted);
            }
            if (got && expected) {
                EXPECT_EQ(snapshot(dest_), expectedFiles);
            }
        }
        return expected;
    }
};

// A deflated file of `size` bytes, varied by `seed`.
ZipEntry sample(std::string entryName, std::size_t size, std::uint32_t seed, std::uint16_t method = 8) {
    ZipEntry e;
    e.name = std::move(entryName);
    e.data = archivetest::sampleText(size, seed);
    e.method = method;
    return e;
}

TEST_F(ZipThreads, WritesWhatTheOrderedWalkWrites) {
    ZipBuilder zip;
    zip.folder("app/").dosFile("app/Empty", "", 0x10);
    for (int i = 0; i < 240; ++i) {
        std::string folder = "app/part" + std::to_string(i % 9) + "/";
        switch (i % 6) {
        case 0:
            zip.file(folder + name(i) + ".sh", archivetest::sampleText(100 + i * 37, i), 0755);
            break;
        case 1:
            zip.dosFile(folder + name(i) + ".EXE", archivetest::sampleText(i * 11, i), 0x20);
            break;
        case 2:
            zip.stored(folder + name(i), archivetest::sampleText(i * 53 % 9000, i));
            break;
        case 3:
            zip.add(sample(folder + "deep/er/" + name(i) + ".bin", 20000 + i, i));
            break;
        case 4:
            zip.file(folder + name(i) + ".txt", "", 0600);
            break;
        default:
            zip.symlink(folder + name(i) + ".link", "../../outside");
            break;
        }
        if (i == 120) zip.folder("app/part1/"); // a folder listed after files inside it
    }
    ASSERT_TRUE(expectSameAsInOrder(zip.build()));
    Snapshot files = snapshot(dest_);
    EXPECT_EQ(files.count("app/Empty/"), 1u);
    EXPECT_EQ(files["app/part3/deep/er/" + name(3) + ".bin"], archivetest::sampleText(20003, 3));
    for (const auto& [path, content] : files)
        EXPECT_EQ(path.find('@'), std::string::npos) << path;
    if (archivetest::permissionsKept()) {
        EXPECT_TRUE(executable("app/part0/f0.sh"));
        EXPECT_TRUE(executable("app/part1/f1.EXE"));
        EXPECT_FALSE(executable("app/part2/f2"));
    }
}

TEST_F(ZipThreads, TheLaterEntryForOneFileWinsWithItsNarrowerMode) {
    struct Case {
        const char* what;
        std::vector<int> at; // positions of "same.txt" among 60 entries
    } cases[] = {
        {"first and last", {0, 59}},
        {"three in a row", {10, 11, 12}},
        {"far apart, three times", {3, 30, 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder zip;
        std::string last;
        for (int i = 0; i < 60; ++i) {
            if (std::find(c.at.begin(), c.at.end(), i) == c.at.end()) {
                zip.add(sample(name(i), 3000 + i * 101, i));
                continue;
            }
            // Long, then short content, so that a lost truncation shows;
            // the first one may run, the later ones may not.
            last = "copy " + std::to_string(i) + archivetest::sampleText(i == c.at.front() ? 90000 : 100, i);
            if (i == c.at.front())
                zip.file("dir/same.txt", last, 0755);
            else if (i % 2)
                zip.stored("dir/same.txt", last);
            else
                zip.file("dir\\same.txt", last);
        }
        ASSERT_TRUE(expectSameAsInOrder(zip.build()));
        EXPECT_EQ(content("dir/same.txt"), last);
        // The later entries ask for 0644: a file opened again is narrowed to
        // what is asked, never widened.
        if (archivetest::permissionsKept()) {
            EXPECT_FALSE(executable("dir/same.txt"));
        }
    }
}

TEST_F(ZipThreads, NamesThatDifferOnlyInCaseAreOneFileWhereTheSystemSaysSo) {
    ZipBuilder zip;
    for (int i = 0; i < 30; ++i)
        zip.add(sample(name(i), 2000, i));
    zip.file("Read.Me", std::string(50000, 'a')).file("READ.ME", "short").file("read.me", "shortest");
    ASSERT_TRUE(expectSameAsInOrder(zip.build()));
}

TEST_F(ZipThreads, AnUnsafeNameLateInABigArchiveStopsThereLikeInOrder) {
    for (const char* evil : {"../evil.txt", "app/../../evil.txt", "..\\evil.txt"}) {
        SCOPED_TRACE(evil);
        ZipBuilder zip;
        for (int i = 0; i < 400; ++i) {
            if (i == 350)
                zip.file(evil, "evil");
            else
                zip.add(sample("app/" + name(i), 1000 + i * 13, i, i % 3 ? 8 : 0));
        }
        auto result = unzipInto(zip.build(), dest_, together);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), archive::unsafeName);
        // Every entry before the unsafe one is written whole; none after it.
        for (int i = 0; i < 400; ++i) {
            if (i == 350) continue;
            if (i < 350)
                EXPECT_EQ(content("app/" + name(i)), archivetest::sampleText(1000 + i * 13, i)) << i;
            else
                EXPECT_FALSE(platform::exists(platform::toPath(out("app/" + name(i))))) << i;
        }
        auto beside = platform::listDirectory(platform::toPath(root_));
        ASSERT_TRUE(beside);
        EXPECT_EQ(beside->size(), 2u) << "only the download and the destination";
    }
}

TEST_F(ZipThreads, ReportsTheErrorOfTheFirstFailingEntryInDirectoryOrder) {
    auto badChecksum = [](ZipEntry e) {
        e.crc = 0x12345678;
        return e;
    };
    auto unknownMethod = [](ZipEntry e) {
        e.method = 14;
        return e;
    };
    auto tooBig = [](ZipEntry e) {
        e.method = 0;
        e.declaredSize = archive::maxEntrySize + 1;
        return e;
    };
    struct Case {
        const char* what;
        std::map<int, ZipEntry (*)(ZipEntry)> damage;
        std::map<int, std::size_t> sizes; // entries bigger than the rest
        int first;                        // the entry whose error is reported
        std::string error;
    } cases[] = {
        {"one checksum error among many", {{150, +badChecksum}}, {}, 150, "zip: checksum error in f150"},
        // The later error comes at once, the earlier one only after 3 MB.
        {"a slow early error and a quick later one",
         {{100, +badChecksum}, {101, +unknownMethod}},
         {{100, 3u << 20}},
         100,
         "zip: checksum error in f100"},
        {"a checksum error before a file too large",
         {{120, +badChecksum}, {200, +tooBig}},
         {},
         120,
         "zip: checksum error in f120"},
        {"a file too large", {{250, +tooBig}}, {}, 250, archive::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder zip;
        for (int i = 0; i < 300; ++i) {
            auto size = c.sizes.count(i) ? c.sizes.at(i) : 500 + i * 7;
            ZipEntry e = sample(name(i), size, i);
            zip.add(c.damage.count(i) ? c.damage.at(i)(std::move(e)) : std::move(e));
        }
        auto result = unzipInto(zip.build(), dest_, together);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        for (int i = 0; i < c.first; ++i)
            EXPECT_EQ(content(name(i)), archivetest::sampleText(500 + i * 7, i)) << i;
    }
}

TEST_F(ZipThreads, MakesFoldersAndKeepsPermissions) {
    ZipBuilder zip;
    for (int i = 0; i < 20; ++i)
        zip.add(sample("app/data/" + name(i), 4000, i));
    zip.file("app/bin/run", "#!/bin/sh", 0750)
        .dosFile("app/bin/Tool.Exe", "MZ", 0x20, archivetest::hostNtfs)
        .dosFile("app/bin/notes.txt", "n", 0x21)
        .folder("app/empty/")
        .folder("app/data/") // after the files inside it
        .dosFile("app/dos-folder", "", 0x10)
        .add([] {
            ZipEntry e;
            e.name = "app/unix-folder"; // a folder by its Unix mode only
            e.method = 0;
            e.externalAttributes = 0040755u << 16;
            return e;
        }())
        .symlink("app/bin/link", "/etc/passwd");
    ASSERT_TRUE(unzipInto(zip.build(), dest_, together));
    Tree expected{"app/",      "app/bin/",        "app/bin/Tool.Exe", "app/bin/notes.txt", "app/bin/run",
                  "app/data/", "app/dos-folder/", "app/empty/",       "app/unix-folder/"};
    for (int i = 0; i < 20; ++i)
        expected.push_back("app/data/" + name(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(), expected);
    if (archivetest::permissionsKept()) {
        EXPECT_TRUE(executable("app/bin/run"));
        EXPECT_TRUE(executable("app/bin/Tool.Exe"));
        EXPECT_FALSE(executable("app/bin/notes.txt"));
        EXPECT_FALSE(executable("app/data/f0"));
    }
    EXPECT_TRUE(platform::writeFile(platform::toPath(out("app/bin/notes.txt")), "writable"));
}

TEST_F(ZipThreads, AFileWhereAFolderIsNeededFailsAsInOrder) {
    // Which entry fails, and with which system error, depends on the order.
    for (bool fileFirst : {true, false}) {
        SCOPED_TRACE(fileFirst ? "file first" : "folder first");
        ZipBuilder zip;
        zip.add(sample(fileFirst ? "app/x" : "app/x/inner.txt", 100, 1));
        for (int i = 0; i < 40; ++i)
            zip.add(sample("app/" + name(i), 3000, i));
        zip.add(sample(fileFirst ? "app/x/inner.txt" : "app/x", 100, 2));
        EXPECT_FALSE(expectSameAsInOrder(zip.build()));
    }
}

TEST_F(ZipThreads, NoEntryWritesMoreThanItAnnouncesSoThePlannedTotalHolds) {
    // The announced sizes add up to exactly the limit; one entry holds far
    // more than it announces.
    ZipBuilder zip;
    std::uint64_t announced = 0;
    for (int i = 0; i < 40; ++i) {
        ZipEntry e = sample(name(i), 3000, i);
        if (i == 20) {
            e.data = archivetest::sampleText(400000, 20);
            e.declaredSize = 3000;
        }
        announced += 3000;
        zip.add(std::move(e));
    }
    auto result = unzipInto(zip.build(), dest_, together, {.totalSize = announced, .entries = 40});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: f20 is longer than recorded");
    std::uint64_t written = 0;
    for (const auto& [path, data] : snapshot(dest_))
        written += data.size();
    EXPECT_LE(written, announced);
}

} // namespace
