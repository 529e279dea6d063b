// Unpacking zip files: ordinary ones, and the odd and hostile ones a download
// might be.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lorvex-desktop/archive/stream.hpp"

namespace {

using archivetest::Tree;
using archivetest::ZipBuilder;
using archivetest::ZipEntry;

class Zip : public archivetest::Unpack {};

// Method 8 is deflate and 0 is stored. The tests change single fields of the returned entry to
// make its records disagree with its data.
ZipEntry entry(std::string name, std::string data, std::uint16_t method = 8) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

TEST_F(Zip, UnpacksFilesAndFoldersInDirectoryOrder) {
    std::string big = archivetest::sampleText(700000, 1);
    // No entry names app/bin/ or app/data/; they have to be made for the files inside them. Empty
    // files are tried both deflated and stored, since a deflated one still has a few bytes of
    // compressed data.
    auto zip = ZipBuilder()
                   .folder("app/")
                   .file("app/bin/app.exe", "MZ program", 0755)
                   .stored("app/readme.txt", "hello")
                   .file("app/data/big.bin", big)
                   .file("app/empty.txt", "")
                   .stored("app/empty-stored.txt", "")
                   .build();
    ASSERT_TRUE(unpack(zip));
    EXPECT_EQ(tree(), (Tree{"app/", "app/bin/", "app/bin/app.exe", "app/data/", "app/data/big.bin",
                            "app/empty-stored.txt", "app/empty.txt", "app/readme.txt"}));
    EXPECT_EQ(content("app/bin/app.exe"), "MZ program");
    EXPECT_EQ(content("app/readme.txt"), "hello");
    EXPECT_EQ(content("app/data/big.bin"), big);
    EXPECT_EQ(content("app/empty.txt"), "");
}

// An unsafe name is found when the walk reaches its entry, so the files listed before it are
// already written. Names that Windows cannot use are handled differently: they are refused before
// anything is written.
TEST_F(Zip, StopsAtAnUnsafeNameKeepingWhatCameBefore) {
    for (const char* evil : {"../evil.txt", "a/../../evil.txt", "..\\evil.txt"}) {
        SCOPED_TRACE(evil);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        auto result =
            unpack(ZipBuilder().file("one.txt", "1").file("two.txt", "2").file(evil, "x").file("four", "4").build());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), archive::unsafeName);
        EXPECT_EQ(tree(), (Tree{"one.txt", "two.txt"}));
        // All three names resolve to this path beside the destination, which tree() does not
        // cover.
        EXPECT_FALSE(platform::exists(platform::toPath(in("evil.txt"))));
    }
}

TEST_F(Zip, RootedAndBackslashNamesStayBelowTheDestination) {
    // The leading slash is dropped, and "win\\sub" and "win/sub" must meet in one folder. The name
    // "dos\\" carries the folder attribute 0x10 as well.
    auto zip = ZipBuilder()
                   .file("/etc/passwd", "root")
                   .file("win\\sub\\a.txt", "a")
                   .file("win/sub/b.txt", "b")
                   .dosFile("dos\\", "", 0x10, archivetest::hostNtfs)
                   .build();
    ASSERT_TRUE(unpack(zip));
    EXPECT_EQ(tree(), (Tree{"dos/", "etc/", "etc/passwd", "win/", "win/sub/", "win/sub/a.txt", "win/sub/b.txt"}));
}

TEST_F(Zip, NeverCreatesLinks) {
    auto zip = ZipBuilder().symlink("link", "/etc/passwd").symlink("dir/up", "../..").file("dir/real.txt", "r").build();
    ASSERT_TRUE(unpack(zip));
    EXPECT_EQ(tree(), (Tree{"dir/", "dir/real.txt"}));
}

TEST_F(Zip, ReadsFoldersAndProgramsFromTheRecordingHostsAttributes) {
    // How an entry is read depends on the host that recorded it. For FAT and NTFS the folder bit
    // is 0x10 and an .exe name, in either letter case, makes the file executable. For Unix the
    // mode decides, so run.sh with 0750 may run and data with 0644 may not.
    auto zip = ZipBuilder()
                   .dosFile("Plain", "", 0x10)             // folder by the MS-DOS attribute only
                   .dosFile("Plain/Setup.EXE", "MZ", 0x20) // FAT: the name decides
                   .dosFile("Plain/readme.txt", "r", 0x01) // read-only attribute, still writable
                   .dosFile("Ntfs/tool.exe", "MZ", 0x20, archivetest::hostNtfs)
                   .file("unix/run.sh", "#!/bin/sh", 0750) // Unix execute bit
                   .file("unix/data", "d", 0644)
                   .add([] {
                       auto e = entry("unixdir", "", 0); // a folder by its Unix mode only
                       // The Unix mode sits in the upper 16 bits of the attributes: 0040000 marks
                       // a folder and 0755 is its permissions. The name has no trailing slash, so
                       // nothing else says that this is a folder.
                       e.externalAttributes = 0040755u << 16;
                       return e;
                   }())
                   .build();
    ASSERT_TRUE(unpack(zip));
    EXPECT_EQ(tree(), (Tree{"Ntfs/", "Ntfs/tool.exe", "Plain/", "Plain/Setup.EXE", "Plain/readme.txt", "unix/",
                            "unix/data", "unix/run.sh", "unixdir/"}));
    // Checked only where the file system keeps an execute bit.
    if (archivetest::permissionsKept()) {
        EXPECT_TRUE(executable("Plain/Setup.EXE"));
        EXPECT_TRUE(executable("Ntfs/tool.exe"));
        EXPECT_TRUE(executable("unix/run.sh"));
        EXPECT_FALSE(executable("Plain/readme.txt"));
        EXPECT_FALSE(executable("unix/data"));
    }
    // A read-only attribute must not leave a file the installer can't replace later.
    EXPECT_TRUE(platform::writeFile(platform::toPath(out("Plain/readme.txt")), "again"));
}

TEST_F(Zip, LaterEntryWithTheSameNameWins) {
    // The first content is the longer one, so leftovers from it would show after "second".
    ASSERT_TRUE(unpack(ZipBuilder().file("a.txt", "first, longer").stored("a.txt", "second").build()));
    EXPECT_EQ(content("a.txt"), "second");
}

// The checksum is known only once all the content has been read, and by then it has been written.
// The bad file therefore stays on disk, and the walk ends before after.txt.
TEST_F(Zip, ReportsABadChecksumAfterWritingTheContent) {
    ZipEntry bad = entry("bad.txt", "some content");
    bad.crc = 0x12345678;
    auto result = unpack(ZipBuilder().file("good.txt", "g").add(bad).file("after.txt", "a").build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: checksum error in bad.txt");
    EXPECT_EQ(tree(), (Tree{"bad.txt", "good.txt"}));
}

TEST_F(Zip, RefusesContentLongerOrShorterThanRecorded) {
    ZipEntry longer = entry("longer.bin", std::string(100000, 'z'));
    // The stream unpacks to 100,000 bytes where the directory promises 10. The recorded size is a
    // bound that the content may not pass.
    longer.declaredSize = 10;
    auto result = unpack(ZipBuilder().add(longer).build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: longer.bin is longer than recorded");

    // Stored, so the three bytes are the whole content and two of the promised five are missing.
    ZipEntry shorter = entry("shorter.bin", "abc", 0);
    shorter.declaredSize = 5;
    result = unpack(ZipBuilder().add(shorter).build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: shorter.bin is shorter than recorded");
}

TEST_F(Zip, RefusesAnUnknownCompressionMethodAndEncryption) {
    // The method is looked at when the entry's turn comes, so ok.txt is already there when x.bin
    // is refused.
    auto result = unpack(ZipBuilder().file("ok.txt", "ok").add(entry("x.bin", "xx", 14)).build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: unsupported compression method 14 for x.bin");
    EXPECT_EQ(tree(), (Tree{"ok.txt"}));

    ZipEntry secret = entry("secret.txt", "s");
    // Bit 0 of the flags marks an encrypted entry.
    secret.flags = 1;
    result = unpack(ZipBuilder().add(secret).build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "zip: secret.txt is encrypted");
}

TEST_F(Zip, RefusesAnEntryLongerThanTwoGibibytesBeforeWritingIt) {
    ZipEntry huge = entry("huge.bin", "tiny", 0);
    // Four bytes of data with a recorded size one over the limit: the refusal has to come from the
    // record, and huge.bin must not be created.
    huge.declaredSize = archive::maxEntrySize + 1;
    auto result = unpack(ZipBuilder().file("first.txt", "1").add(huge).build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), archive::tooLarge);
    EXPECT_EQ(tree(), (Tree{"first.txt"}));
}

TEST_F(Zip, EverythingThatIsNotAZipIsReportedAsSuch) {
    std::string good = ZipBuilder().file("a.txt", std::string(5000, 'a')).file("b.txt", "b").build();
    // The end record of a zip is 22 bytes long when it has no comment, so taking 30 off the end
    // removes it whole and part of the directory too. A lone 0x1F is half of the gzip signature,
    // and one byte is not enough to treat the file as gzip.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one byte", "P"},
        {"uncompressed tar", archivetest::TarBuilder().file("a.txt", "a").build()},
        {"text", "just some text, not an archive at all"},
        {"cut before the directory ends", good.substr(0, good.size() - 30)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"gzip signature one byte short", "\x1f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = unpack(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), archive::notZip);
        EXPECT_EQ(tree(), Tree{});
    }
}

TEST_F(Zip, RefusesEntriesThatShareOrOverlapTheirBytesBeforeWritingAny) {
    // Forty records for one compressed stream: a small file that unpacks to
    // forty times what it holds.
    ZipBuilder bomb;
    // The order gives the index used below: first.txt is entry 0 and one.bin is entry 1.
    bomb.file("first.txt", "1").add(entry("one.bin", std::string(200000, 'z')));
    for (int i = 0; i < 40; ++i) {
        ZipEntry copy = entry("copy" + std::to_string(i) + ".bin", "");
        // The copy gets its own directory record but points at the stream of entry 1, one.bin.
        copy.sharesDataOf = 1;
        bomb.add(copy);
    }
    // The content is stored and 3000 bytes long, but the record claims `extra` more. 40 extra
    // bytes run into the local header of next.txt; 10 run into the central directory when the
    // entry is the last one.
    auto claimingMore = [](std::string name, std::uint64_t extra) {
        ZipEntry e = entry(std::move(name), std::string(3000, 'b'), 0);
        e.declaredCompressedSize = 3000 + extra;
        return e;
    };
    // The directory is intact but the data it points to has been overwritten.
    std::string noHeader = ZipBuilder().file("a.txt", "aaaa").stored("b.txt", std::string(3000, 'b')).build();
    // A local header has 30 fixed bytes followed by the name, here the 5 of "b.txt", so its
    // signature starts 35 bytes before the content. The name ends in "t", so the search finds the
    // first byte of the content.
    noHeader.replace(noHeader.find(std::string(3000, 'b')) - 35, 4, "XXXX"); // b.txt's local header signature

    // Initializers run in order, so the first case is built before reversedDirectory() turns the
    // same builder round. The overlap must be found whichever way the directory lists the entries.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"forty records for one stream", bomb.build()},
        {"the same, listed last to first", bomb.reversedDirectory().build()},
        {"content reaching into the next entry",
         ZipBuilder().file("first.txt", "1").add(claimingMore("long.bin", 40)).stored("next.txt", "n").build()},
        {"content reaching into the central directory",
         ZipBuilder().file("first.txt", "1").add(claimingMore("last.bin", 10)).build()},
        {"a local header that isn't there", noHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = unpack(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), archive::zipDamaged);
        // Even first.txt, which is sound and listed first in most cases, must be absent: the
        // layout of the entries is checked before the first write.
        EXPECT_EQ(tree(), Tree{});
    }
}

TEST_F(Zip, ReadsADirectoryThatListsTheEntriesOutOfOrder) {
    // Each entry is found by the offset in its record, so the directory need not follow the order
    // of the data.
    ASSERT_TRUE(unpack(ZipBuilder().file("a.txt", "a").stored("b.txt", "b").folder("c/").reversedDirectory().build()));
    EXPECT_EQ(tree(), (Tree{"a.txt", "b.txt", "c/"}));
    EXPECT_EQ(content("b.txt"), "b");
}

TEST_F(Zip, RefusesNamesThatWindowsCannotUseBeforeWritingAny) {
    // Device names are matched without regard to letter case, to what follows the first dot, or to
    // spaces before it, as in "Com1 .txt". The digit may be 0 or a superscript one. The rule is
    // applied to every part of a path, folders included, and with backslashes as separators. A
    // part may not end in a dot or a space.
    const char* refused[] = {
        "CON",
        "app/NUL.txt",
        "con",
        "Aux.tar.gz",
        "prn",
        "COM1",
        "lpt9.log",
        "COM0",
        "COM\xC2\xB9",
        "lpt\xC2\xB3.txt",
        "Com1 .txt",
        "app/CON/inner.txt",
        "dir./x.txt",
        "x.",
        "name ",
        "folder /file",
        "a:b",
        "C:/x",
        "file.txt:stream",
        "a<b",
        "a>b",
        "a|b",
        "a?b",
        "a*b",
        "a\"b",
        "tab\there",
        "back\\slash.\\x",
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        // The bad name comes second, so a first.txt on disk would show that writing began before
        // the names were checked.
        auto result = unpack(ZipBuilder().file("first.txt", "1").file(name, "x").build());
        ASSERT_FALSE(result);
        std::string shown = name;
        // The message shows a control character as "?"; the tab is the one such character in the
        // list.
        std::replace(shown.begin(), shown.end(), '\t', '?');
        EXPECT_EQ(result.error().text(), "the archive has a name that Windows cannot use: " + shown);
        EXPECT_EQ(tree(), Tree{});
    }
    // Folders count too, however the archive marks them.
    for (ZipBuilder zip : {ZipBuilder().folder("app/aux/"), ZipBuilder().dosFile("app\\LPT1", "", 0x10)}) {
        // The loop variable is a copy of the builder, so the file can be added to it here. The
        // file's own name is refused as well if it is read, but the tree must be empty either way.
        auto result = unpack(zip.file("app/x.txt", "x").build());
        ASSERT_FALSE(result);
        EXPECT_EQ(tree(), Tree{});
    }

    // Near misses are ordinary names; a link is never written, whatever its name.
    auto near = ZipBuilder()
                    .file("CONSOLE.txt", "1")
                    .file("COM10", "2")
                    .file("LPT", "3")
                    .file("nul-ish.txt", "4")
                    .file("app/.hidden", "5")
                    .file("x..y", "6")
                    .file("app/./a/../b.txt", "7")
                    .file("COM\xC2\xB4", "8")
                    .symlink("aux", "elsewhere")
                    .build();
    // The loops above end with nothing unpacked, but the destination may exist; it is cleared so
    // that the tree below comes from this archive alone.
    ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
    ASSERT_TRUE(unpack(near));
    // "app/./a/../b.txt" ends up as app/b.txt without a folder "a", so "." and ".." are resolved
    // and not refused as parts that end in a dot. COM10 has one digit too many, LPT has none, and
    // "x..y" has its dots in the middle.
    EXPECT_EQ(tree(), (Tree{"COM10", "COM\xC2\xB4", "CONSOLE.txt", "LPT", "app/", "app/.hidden", "app/b.txt",
                            "nul-ish.txt", "x..y"}));
}

// The directory gives the sizes and the number of entries up front, so both limits are applied
// before the first write. A tar is read as a stream and keeps the files that came before the
// limit.
TEST_F(Zip, RefusesAnArchiveBeyondTheLimitsBeforeWritingAny) {
    const archive::Limits limits{.totalSize = 8192, .entries = 5};
    auto files = [](int count, std::size_t size) {
        ZipBuilder zip;
        for (int i = 0; i < count; ++i)
            zip.file(std::string("f").append(std::to_string(i)), std::string(size, 'x'));
        return zip;
    };
    // 3 x 3000 is 9000 and too much, while 2 x 4096 is exactly 8192 and passes. Five files and a
    // folder are six entries, one over; four files and a folder just fit.
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // empty: unpacks
    } cases[] = {
        {"more bytes than allowed", files(3, 3000).build(), "the archive unpacks to more than 8 KiB"},
        {"exactly the bytes allowed", files(2, 4096).build(), ""},
        {"more entries than allowed", files(5, 10).folder("dir/").build(), "the archive holds more than 5 files"},
        {"exactly the entries allowed", files(4, 10).folder("dir/").build(), ""},
        // Folders and links are counted as entries; only files as bytes.
        {"bytes of links don't count", files(2, 4096).symlink("l", std::string(5000, 'l')).build(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        auto result = unpack(c.bytes, limits);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().text();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        // Nothing may be left, not even the files that would have fitted.
        EXPECT_EQ(tree(), Tree{});
    }
}

TEST_F(Zip, ReadsZip64RecordsAndAPrependedStub) {
    std::string payload = archivetest::sampleText(200000, 7);
    // Puts deflated, stored and folder entries through the zip64 records, so that each kind is
    // read with them.
    ASSERT_TRUE(unpack(ZipBuilder().zip64().file("dir/a.bin", payload).stored("b.txt", "b").folder("c/").build()));
    EXPECT_EQ(tree(), (Tree{"b.txt", "c/", "dir/", "dir/a.bin"}));
    EXPECT_EQ(content("dir/a.bin"), payload);

    ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
    // As in a self-extracting program, 4096 foreign bytes stand before the first entry. The file
    // doesn't begin with a zip signature, so it has to be recognised from the records at its end.
    ASSERT_TRUE(unpack(ZipBuilder().prefix(std::string(4096, 'M')).file("x.txt", "x").build()));
    EXPECT_EQ(content("x.txt"), "x");
}

TEST_F(Zip, AnEmptyArchiveUnpacksToAnEmptyFolder) {
    ASSERT_TRUE(unpack(ZipBuilder().build()));
    // The destination is made even when there is no entry to put in it.
    EXPECT_TRUE(platform::exists(platform::toPath(dest_)));
    EXPECT_EQ(tree(), Tree{});
}

TEST_F(Zip, FailsWhenTheArchiveIsMissingOrTheDestinationCannotBeMade) {
    auto missing = archive::extract(in("nothing-here.zip"), dest_);
    ASSERT_FALSE(missing);
    // A file that can't be opened must not be reported as one that isn't a zip; the caller has to
    // be able to tell the two apart.
    EXPECT_NE(missing.error().text(), archive::notZip);

    ASSERT_TRUE(platform::writeFile(platform::toPath(in("blocker")), "file"));
    auto blocked = archive::extract(in("nothing-here.zip"), in("blocker") + archive::paths::separator() + "out");
    EXPECT_FALSE(blocked);
}

} // namespace
