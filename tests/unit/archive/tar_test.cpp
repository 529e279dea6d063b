// Unpacking gzip-compressed tar files, including the header kinds that real
// archivers write and the broken streams a download might be.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lorvex-desktop/archive/stream.hpp"

namespace {

using archivetest::gzip;
using archivetest::TarBuilder;
using archivetest::Tree;

class Tar : public archivetest::Unpack {};

TEST_F(Tar, UnpacksFilesAndFoldersWithTheirExecuteBit) {
    // 900,000 is not a multiple of the 512-byte tar block: the content ends with 96 bytes of
    // padding that must not reach the file.
    std::string big = archivetest::sampleText(900000, 3);
    // Type '\0' is the old mark for a plain file, and there a trailing slash in the name is what
    // makes a folder. No entry names app/bin/, so it has to be made on the way to app/bin/app.
    auto tar = TarBuilder()
                   .folder("app/")
                   .file("app/bin/app", "ELF", 0755)
                   .file("app/Setup.exe", "MZ", 0644) // tar modes are trusted; no ".exe" rule
                   .file("app/big.txt", big)
                   .file("app/empty", "")
                   .entry('\0', "app/old-style.txt", "v7")
                   .entry('\0', "app/old-folder/", "")
                   .build();
    ASSERT_TRUE(unpack(gzip(tar)));
    EXPECT_EQ(tree(), (Tree{"app/", "app/Setup.exe", "app/big.txt", "app/bin/", "app/bin/app", "app/empty",
                            "app/old-folder/", "app/old-style.txt"}));
    EXPECT_EQ(content("app/big.txt"), big);
    EXPECT_EQ(content("app/old-style.txt"), "v7");
    if (archivetest::permissionsKept()) {
        EXPECT_TRUE(executable("app/bin/app"));
        EXPECT_FALSE(executable("app/Setup.exe"));
        EXPECT_FALSE(executable("app/big.txt"));
    }
}

TEST_F(Tar, SkipsLinksAndSpecialFilesButKeepsTheFilesBesideThem) {
    // The order matters for the skipped entries. The data of "contiguous" and "sparse" has to be
    // read past to reach the next header, but the 5000 bytes that "sized-link" records do not
    // exist. Skipping them would swallow the header of b.txt, so the check on b.txt shows that a
    // link's size is ignored.
    auto tar = TarBuilder()
                   .file("a.txt", "a")
                   .symlink("evil-link", "/etc")
                   .hardlink("evil-hard", "/etc/passwd")
                   .entry('3', "char-device", "")
                   .entry('6', "fifo", "")
                   .entry('7', "contiguous", "data that is skipped")
                   .entry('S', "sparse", std::string(1000, 's'))
                   // A link header whose size field claims data that isn't there.
                   .entry('2', "sized-link", "", 0777, "target", "", 5000)
                   .file("b.txt", "b")
                   .build();
    ASSERT_TRUE(unpack(gzip(tar)));
    EXPECT_EQ(tree(), (Tree{"a.txt", "b.txt"}));
    EXPECT_EQ(content("b.txt"), "b");
}

TEST_F(Tar, ReadsPaxAndGnuLongNamesAndPaxSizes) {
    // Twelve parts of 26 or 27 characters make 314, more than the 100 bytes of a tar name and the
    // 155 of its prefix together. Such a path can be carried only by an extension header.
    std::string deep;
    for (int i = 0; i < 12; ++i)
        deep += "folder-with-a-long-name-" + std::to_string(i) + "/";
    std::string gnuName = deep + "gnu.txt";
    std::string paxName = deep + "pax.txt";
    std::string payload = archivetest::sampleText(3000, 9);
    // An extension header applies to the next real entry and is then used up. The long name before
    // the symlink must go with that skipped link and not rename the file that follows. The pax
    // comment "x=y" has a second "=" that belongs to its value. In sized-by-pax.txt the header
    // records size 0, so the 3000 bytes are found only if the pax size replaces it; otherwise the
    // payload would be read as headers.
    auto tar = TarBuilder()
                   .gnuLongName(gnuName)
                   .file(gnuName.substr(0, 100), "gnu")
                   .gnuLongLink(std::string(300, 'l'))
                   .gnuLongName(deep + "long-link")
                   .symlink("cut", "cut")
                   .pax({{"mtime", "1700000000.5"}, {"path", paxName}, {"comment", "x=y"}})
                   .file("cut-pax-name", "pax")
                   .pax({{"size", std::to_string(payload.size())}})
                   .entry('0', "sized-by-pax.txt", payload, 0644, "", "", 0)
                   .entry('0', "name.txt", "prefixed", 0644, "", "ustar/prefix")
                   .entry('g', "global", "20 comment=ignored\n")
                   .file("after-global.txt", "g")
                   .build();
    ASSERT_TRUE(unpack(gzip(tar)));
    EXPECT_EQ(content(gnuName), "gnu");
    EXPECT_EQ(content(paxName), "pax");
    EXPECT_EQ(content("sized-by-pax.txt"), payload);
    // The prefix field is joined to the name with a slash: "ustar/prefix" and "name.txt" give this
    // path.
    EXPECT_EQ(content("ustar/prefix/name.txt"), "prefixed");
    EXPECT_EQ(content("after-global.txt"), "g");
    EXPECT_FALSE(platform::exists(platform::toPath(out(deep + "long-link"))));
    // The pax path replaces the name in the header, so a file under the header's own name would
    // mean that the record was not used.
    EXPECT_FALSE(platform::exists(platform::toPath(out("cut-pax-name"))));
}

TEST_F(Tar, ReadsEveryMemberOfAMultiMemberGzipFile) {
    std::string tar = TarBuilder().file("one.txt", std::string(3000, '1')).file("two.txt", "2").build();
    // Split inside the first file's content and inside the second header.
    std::string stream = gzip(tar.substr(0, 1000)) + gzip(tar.substr(1000, 2700)) + gzip(tar.substr(3700), 1);
    ASSERT_TRUE(unpack(stream));
    EXPECT_EQ(tree(), (Tree{"one.txt", "two.txt"}));
    EXPECT_EQ(content("one.txt"), std::string(3000, '1'));
}

TEST_F(Tar, StopsAtAnUnsafeName) {
    // Both names come out one level above the destination. The second one goes into "a" first, so
    // looking at the start of the name is not enough.
    for (const char* evil : {"../evil.txt", "a/../../evil.txt"}) {
        SCOPED_TRACE(evil);
        // Each round starts without a destination, so the tree compared below holds nothing from
        // the round before.
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        auto result = unpack(gzip(TarBuilder().file("ok.txt", "ok").file(evil, "x").file("later.txt", "l").build()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), archive::unsafeName);
        EXPECT_EQ(tree(), (Tree{"ok.txt"}));
        // This is the place the name points to, beside the destination, where tree() does not
        // look.
        EXPECT_FALSE(platform::exists(platform::toPath(in("evil.txt"))));
    }
    // The header's own name is harmless. The check has to be made on the name after the pax path
    // has replaced it.
    auto pax = TarBuilder().pax({{"path", "../pax-evil"}}).file("harmless", "x").build();
    auto result = unpack(gzip(pax));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), archive::unsafeName);
}

TEST_F(Tar, LaterEntryWithTheSameNameWins) {
    // The second content is shorter, so a file opened again without being emptied would keep the
    // tail of the first.
    ASSERT_TRUE(unpack(gzip(TarBuilder().file("a", "first and longer").file("a", "second").build())));
    EXPECT_EQ(content("a"), "second");
}

// As long as the gzip header can't be read, the file counts as no archive at all. Once it has been
// read, what is wrong further on is reported as damage or as the decoder's own error.
TEST_F(Tar, TellsAnUnreadableGzipHeaderFromADamagedTar) {
    std::string tar = TarBuilder().file("a.txt", std::string(2000, 'a')).file("b.txt", "b").build();
    std::string gz = gzip(tar);
    // The 10-byte gzip header stays whole and the compressed data after it is overwritten. A first
    // byte of 0xFF asks for the reserved deflate block type, so decoding fails at once.
    std::string badDeflate = gz.substr(0, 10) + std::string(40, '\xff') + gz.substr(50);
    std::string zeroBlock(512, '\0');
    // The cuts follow from the layout. The header of a.txt ends at 512, and its 2000 bytes are
    // padded to 2048, so the header of b.txt starts at 2560. A cut at 2660 lands inside that
    // header, with a.txt complete; one at 1536 lands inside the content of a.txt. The header
    // checksum field starts at offset 148. The broken pax record gives its length as 99 but has 10
    // bytes.
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
        Tree left;
    } cases[] = {
        {"the two signature bytes alone", "\x1f\x8b", archive::notArchive, {}},
        {"a cut gzip header", gz.substr(0, 7), archive::notArchive, {}},
        {"an unknown gzip method", "\x1f\x8b\x07" + gz.substr(3), archive::notArchive, {}},
        {"gzip of plain text", gzip(archivetest::sampleText(600, 2)), archive::damaged, {}},
        {"gzip of a short text", gzip("hello"), archive::damaged, {}},
        {"broken compressed data", badDeflate, archive::damaged, {}},
        {"cut at a header", gzip(tar.substr(0, 2560 + 100)), archive::damaged, {"a.txt"}},
        {"a zero block then a header", gzip(zeroBlock + tar), archive::damaged, {}},
        {"a bad header checksum", gzip(tar.substr(0, 148) + "7777777" + tar.substr(155)), archive::damaged, {}},
        {"a broken pax record",
         gzip(TarBuilder().entry('x', "p", "99 path=x\n").file("f", "f").build()),
         archive::damaged,
         {}},
        {"a pax header at the very end", gzip(TarBuilder().pax({{"path", "p"}}).build(false)), archive::damaged, {}},
        {"garbage after a member, at a header", gzip(tar.substr(0, 2560)) + "garbage", archive::damaged, {"a.txt"}},
        // Inside a file's content the decoder's own error is passed on.
        {"garbage after a member, in a file", gzip(tar.substr(0, 1536)) + "garbage", "gzip: invalid header", {"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        auto result = unpack(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.message);
        // What was unpacked before the error stays on disk, even a file that was cut short.
        EXPECT_EQ(tree(), c.left);
    }
}

TEST_F(Tar, AStreamCutInsideAFileReturnsTheReadErrorAndKeepsThePart) {
    std::string tar = TarBuilder().file("done.txt", "d").file("cut.bin", std::string(100000, 'c')).build();
    std::string gz = gzip(tar, 0); // stored blocks, so the cut lands in the content
    // The content of cut.bin lies between bytes 1536 and 101,536 of the tar. Stored blocks add
    // little, so half of the stream ends past byte 50,000, well inside it.
    auto result = unpack(gz.substr(0, gz.size() / 2));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "gzip: unexpected end of compressed data");
    EXPECT_EQ(tree(), (Tree{"cut.bin", "done.txt"}));
    EXPECT_GT(content("cut.bin").size(), 0u);
}

TEST_F(Tar, EmptyContentAndALoneEndMarkerUnpackNothing) {
    // Three ways to have no entries: no bytes at all, a normal end marker, and one zero block
    // instead of the usual two.
    for (const std::string& bytes : {gzip(""), gzip(TarBuilder().build()), gzip(std::string(512, '\0'))}) {
        ASSERT_TRUE(unpack(bytes));
        EXPECT_EQ(tree(), Tree{});
    }
}

TEST_F(Tar, RefusesAnEntryLongerThanTwoGibibytesBeforeWritingIt) {
    // Only the size field is huge and no content follows. Getting tooLarge instead of a read error
    // shows that the recorded size is checked first, and "huge" must not even exist as an empty
    // file.
    auto tar =
        TarBuilder().file("first", "1").entry('0', "huge", "", 0644, "", "", archive::maxEntrySize + 1).build(false);
    auto result = unpack(gzip(tar));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), archive::tooLarge);
    EXPECT_EQ(tree(), (Tree{"first"}));
}

} // namespace

namespace {

TEST_F(Tar, StopsAtANameThatWindowsCannotUse) {
    // The stream is read once, so the entries before the name stay; the
    // callers delete the destination.
    for (const char* name : {"app|x/y.txt", "app/NUL.txt", "app/CON/", "trailing./z"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        // A name with a trailing slash goes in as a folder entry, so the rule is tested for
        // folders as well as files.
        std::string bad = std::string(name).ends_with("/") ? TarBuilder().folder(name).build(false)
                                                           : TarBuilder().file(name, "x").build(false);
        // The pieces are built without an end marker so that they join into one archive; a marker
        // in between would end the reading before the bad name. The symlink "aux" has a reserved
        // name too, but links are skipped and must not stop the unpacking.
        std::string tar = TarBuilder().file("ok.txt", "ok").symlink("aux", "elsewhere").build(false) + bad +
                          TarBuilder().file("later.txt", "l").build();
        auto result = unpack(gzip(tar));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), std::string("the archive has a name that Windows cannot use: ") + name);
        EXPECT_EQ(tree(), (Tree{"ok.txt"}));
    }
}

TEST_F(Tar, StopsAtTheLimits) {
    const archive::Limits limits{.totalSize = 8192, .entries = 5};
    // Returns the builder and not the finished bytes, so that a case can add a link, a folder or
    // another entry before build().
    auto files = [](int count, std::size_t size) {
        TarBuilder tar;
        for (int i = 0; i < count; ++i)
            tar.file(std::string("f").append(std::to_string(i)), std::string(size, 'x'));
        return tar;
    };
    // The limits themselves are still allowed: 2 x 4096 is exactly 8192 and passes. 3 x 3000 is
    // 9000, so f2 is refused before it is created while f0 and f1 stay. The skipped entry brings
    // the total to 10 + 8190 = 8200. A link counts as an entry, so five files and a link make six.
    struct Case {
        const char* what;
        std::string tar;
        std::string error; // empty: unpacks
        Tree left;
    } cases[] = {
        {"more bytes than allowed", files(3, 3000).build(), "the archive unpacks to more than 8 KiB", {"f0", "f1"}},
        {"exactly the bytes allowed", files(2, 4096).build(), "", {"f0", "f1"}},
        // Skipped content is decompressed all the same.
        {"bytes of a skipped entry",
         files(1, 10).entry('7', "contiguous", std::string(8190, 'c')).build(),
         "the archive unpacks to more than 8 KiB",
         {"f0"}},
        {"more entries than allowed",
         files(5, 10).symlink("link", "f0").build(),
         "the archive holds more than 5 files",
         {"f0", "f1", "f2", "f3", "f4"}},
        {"exactly the entries allowed", files(4, 10).folder("dir/").build(), "", {"dir/", "f0", "f1", "f2", "f3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::removeAll(platform::toPath(dest_)));
        auto result = unpack(gzip(c.tar), limits);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().text();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
        }
        // Compared after success and failure alike, since a stopped archive leaves a known set of
        // files.
        EXPECT_EQ(tree(), c.left);
    }
}

} // namespace
