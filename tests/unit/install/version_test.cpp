// File versions from version resources: the system's reader on Windows, our
// PE reader on Linux, and on Windows both compared on the same programs.

#include <gtest/gtest.h>

#include <map>

#include "lorvex-desktop/install/install.hpp"
#include "lorvex-desktop/install/pe_version.hpp"
#include "sandbox.hpp"

namespace {

using installtest::Scratch;

#ifdef LORVEX_PE_FIXTURES
// Checks two ways to a program's version: fileVersion, and readPeFileVersion with
// formatFileVersion, which must give the same text. The fixtures are small programs with known
// versions, and tests that need them are skipped when LORVEX_PE_FIXTURES is not defined. The
// damage test works out where the parts of one fixture lie, then cuts it or overwrites it word by
// word and reads the version after each change. The remaining tests compare the readers on system
// libraries, read the machine type, and check the formatting by itself.
std::string fixture(const char* name) { return std::string(LORVEX_PE_FIXTURES) + "/" + name; }
#endif

TEST(FileVersion, ReadsTheNumericFileVersionOnly) {
#ifndef LORVEX_PE_FIXTURES
    GTEST_SKIP() << "the MinGW cross tools are not installed, so no fixture programs were built";
#else
    struct Case {
        const char* program;
        const char* version;
    } cases[] = {
        {"v1420.exe", "1.4.2"}, {"v20017.exe", "2.0.0.17"},      {"v0000.exe", "0.0.0"},
        {"v321.exe", "3.2.1"},  {"vbig.exe", "65535.65534.1.2"}, {"plain.exe", ""},
    };
    for (const auto& c : cases) {
        std::string path = fixture(c.program);
        // A file that isn't there also gives an empty version, so without this check the
        // "plain.exe" row could pass for the wrong reason.
        ASSERT_TRUE(installtest::exists(path)) << path;
        EXPECT_EQ(install::fileVersion(path), c.version) << c.program;
        auto ours = install::readPeFileVersion(path);
        EXPECT_EQ(ours ? install::formatFileVersion(*ours) : "", c.version) << c.program << " (PE reader)";
    }
#endif
}

TEST(FileVersion, IsEmptyForFilesThatAreNoProgramsWithAVersion) {
    Scratch scratch;
    installtest::makeFile(scratch.at("text.exe"), "just some text, no program at all");
    installtest::makeFile(scratch.at("empty.exe"), "");
    // Has the right first two bytes, but the header offset at 0x3C then reads 0xFFFFFFFF, far past
    // the end of these 102 bytes.
    installtest::makeFile(scratch.at("mz.exe"), std::string("MZ") + std::string(100, '\xff'));
    for (const char* name : {"text.exe", "empty.exe", "mz.exe", "missing.exe"}) {
        EXPECT_EQ(install::fileVersion(scratch.at(name)), "") << name;
        EXPECT_FALSE(install::readPeFileVersion(scratch.at(name))) << name;
    }
}

// A damaged program gives no version, or the version that it still holds:
// never one made up from the damage, and never a crash.
TEST(PeVersionReader, DamagedProgramsGiveNoVersionOrTheOneStillInThem) {
#ifndef LORVEX_PE_FIXTURES
    GTEST_SKIP() << "the MinGW cross tools are not installed, so no fixture programs were built";
#else
    auto whole = platform::readFile(platform::toPath(fixture("v1420.exe")));
    ASSERT_TRUE(whole);
    const std::string& program = *whole;
    auto u16 = [&](std::size_t at) {
        // Without the casts to unsigned char, bytes from 0x80 up could be extended with their sign
        // and spoil the upper bits.
        return static_cast<std::size_t>(static_cast<unsigned char>(program[at]) |
                                        static_cast<unsigned char>(program[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Where the parts of this 64-bit program lie.
    const std::size_t pe = u32(0x3C), optional = pe + 24, sections = optional + u16(pe + 20);
    // 0x20B marks the 64-bit optional header. The offsets 24, 128 and 132 used below hold for that
    // layout: the 32-bit form keeps its directories 16 bytes earlier.
    ASSERT_EQ(u16(optional), 0x20Bu);
    std::size_t text = 0, rsrc = 0;
    for (std::size_t i = 0; i < u16(pe + 6); ++i) {
        std::size_t header = sections + 40 * i;
        // Section headers are 40 bytes each and start with the name. The length of 6 takes in the
        // null, so a longer name that starts the same doesn't match.
        if (program.compare(header, 6, ".text\0", 6) == 0) text = header;
        if (program.compare(header, 6, ".rsrc\0", 6) == 0) rsrc = header;
    }
    // Zero can stand for "not found", because offset 0 belongs to the DOS header.
    ASSERT_TRUE(text && rsrc);
    const std::size_t resources = u32(rsrc + 20);
    // The signature 0xFEEF04BD of the fixed version information, in the order its bytes have in
    // the file. The version's high word follows at +8 and its low word at +12.
    const std::size_t fixed = program.find("\xBD\x04\xEF\xFE");
    // The string table's "FileVersion", in UTF-16 as resources hold text.
    const std::u16string_view seven = u"7.7.7.7";
    const std::size_t versionText =
        program.find(std::string_view(reinterpret_cast<const char*>(seven.data()), seven.size() * 2));
    ASSERT_NE(fixed, std::string::npos);
    ASSERT_NE(versionText, std::string::npos);

    Scratch scratch;
    std::string path = scratch.at("damaged.exe");
    auto versionOf = [&](const std::string& bytes) {
        // The same file is written over each time, so only the latest bytes are ever read.
        installtest::makeFile(path, bytes);
        auto version = install::readPeFileVersion(path);
        return version ? install::formatFileVersion(*version) : std::string();
    };
    const std::string none, intact = "1.4.2";
    // The unchanged program must read properly first; otherwise every case that expects no version
    // would pass without meaning anything.
    ASSERT_EQ(versionOf(program), intact);

    // Cutting at fixed + 12 keeps the high word but loses the low one, and half a version counts
    // as none. Once the resource section is complete, whatever follows it may go.
    struct Cut {
        const char* what;
        std::size_t length;
        std::string version;
    } cuts[] = {
        {"in the DOS header", 2, none},
        {"before the PE header", 64, none},
        {"inside the optional header", optional + 40, none},
        {"inside the version numbers", fixed + 12, none},
        {"at the end of the resource section", u32(rsrc + 20) + u32(rsrc + 16), intact},
        {"by the last byte", program.size() - 1, intact},
    };
    for (const Cut& cut : cuts)
        EXPECT_EQ(versionOf(program.substr(0, cut.length)), cut.version) << "cut " << cut.what;

    // Each word of the file overwritten in turn with 0xFFFFFFFF. The named
    // ones have one right answer; any other may break the resource tree or
    // miss it, but never changes the version.
    struct Field {
        const char* what;
        std::string version;
    };
    // Two entries do expect another version, since the damage hits the numbers themselves: with
    // the high word overwritten, 1.4 becomes 65535.65535 and the 2 stays. The key entry at fixed -
    // 32 lies inside the text "VS_VERSION_INFO", which takes 32 bytes with its null and is
    // followed by 2 bytes of padding. Positions not sure to be a multiple of 4, such as
    // versionText, are rounded down to one.
    std::map<std::size_t, Field> fields = {
        {0, {"DOS signature", none}},
        {0x3C, {"offset of the PE header", none}},
        {0x40, {"DOS stub", intact}},
        {pe, {"PE signature", none}},
        {pe + 4, {"machine and section count", none}},
        {pe + 8, {"time stamp", intact}},
        {pe + 20, {"optional header size", none}},
        {optional, {"optional header magic", none}},
        {optional + 24, {"image base", intact}},
        {optional + 128, {"resource directory address", none}},
        {optional + 132, {"resource directory size", intact}},
        {rsrc, {"resource section name", intact}},
        {rsrc + 12, {"resource section address", none}},
        {rsrc + 20, {"resource section file offset", none}},
        {rsrc + 36, {"resource section flags", intact}},
        {text + 8, {"code section size in memory", none}}, // then it covers the resources
        {text + 12, {"code section address", intact}},
        {resources + 16, {"resource type of the version", none}},
        {fixed - 32, {"VS_VERSION_INFO key", none}},
        {fixed, {"fixed information signature", none}},
        {fixed + 8, {"file version, high word", "65535.65535.2"}},
        {fixed + 12, {"file version, low word", "1.4.65535.65535"}},
        {fixed + 16, {"product version", intact}},
        {versionText / 4 * 4, {"version text in the string table", intact}},
        {u32(text + 20) + 64, {"program code", intact}},
    };
    std::size_t checked = 0;
    for (std::size_t at = 0; at + 4 <= program.size(); at += 4) {
        // Starts from a fresh copy each time, so one word is damaged at a time and the effects
        // don't add up.
        std::string damaged = program;
        damaged.replace(at, 4, "\xff\xff\xff\xff");
        std::string version = versionOf(damaged);
        if (auto field = fields.find(at); field != fields.end()) {
            EXPECT_EQ(version, field->second.version) << field->second.what << " at " << at;
            ++checked;
        } else {
            // For words without a name both outcomes are accepted, but a third version would mean
            // that damaged bytes were taken for version numbers.
            EXPECT_TRUE(version == none || version == intact) << version << " after damage at " << at;
        }
    }
    // The loop visits only multiples of 4, so an entry at another offset would never be compared;
    // the count brings that to light.
    EXPECT_EQ(checked, fields.size()) << "a named field lies off the 4-byte grid";
#endif
}

TEST(PeVersionReader, AgreesWithTheSystemOnItsOwnLibraries) {
    // Only Windows has a second reader to compare with; there fileVersion asks
    // the system and readPeFileVersion reads the file itself.
    std::string root = platform::env("SystemRoot");
    // A SystemRoot variable may be set elsewhere too, so the path separator has the last word on
    // whether this is Windows.
    if (root.empty() || platform::Path::preferred_separator != '\\') GTEST_SKIP() << "no system libraries here";
    std::string folder = root + "\\System32";
    auto entries = platform::listDirectory(platform::toPath(folder));
    ASSERT_TRUE(entries);
    int compared = 0, versioned = 0;
    for (const auto& entry : *entries) {
        // Stops after 200 libraries to bound the running time; those without a version count as
        // compared too.
        if (compared == 200) break;
        if (entry.type != platform::FileType::regular || !entry.name.ends_with(".dll")) continue;
        std::string path = folder + "\\" + entry.name;
        auto ours = install::readPeFileVersion(path);
        std::string system = install::fileVersion(path);
        EXPECT_EQ(ours ? install::formatFileVersion(*ours) : "", system) << path;
        ++compared;
        if (!system.empty()) ++versioned;
    }
    // Two readers that both found nothing would agree on every file, so at least 10 libraries must
    // have a version.
    EXPECT_GE(versioned, 10) << "too few libraries with a version to compare";
}

TEST(PeVersionReader, TellsTheMachineOfAProgramAndNothingElse) {
#ifndef LORVEX_PE_FIXTURES
    GTEST_SKIP() << "the MinGW cross tools are not installed, so no fixture programs were built";
#else
    auto whole = platform::readFile(platform::toPath(fixture("v1420.exe")));
    ASSERT_TRUE(whole);
    EXPECT_EQ(install::readPeProgramMachine(fixture("v1420.exe")), std::optional<std::uint16_t>(0x8664));
    // Two bytes of the four-byte offset suffice as long as the header lies below 65536, as the
    // first check on the machine field confirms.
    const std::size_t pe = static_cast<unsigned char>((*whole)[0x3C]) | static_cast<unsigned char>((*whole)[0x3D]) << 8;
    Scratch dir;
    auto variant = [&](std::size_t at, std::string_view bytes) {
        std::string changed = *whole;
        // Replaces as many bytes as it is given, so the file keeps its length and all other
        // offsets stay valid.
        changed.replace(at, bytes.size(), bytes);
        std::string path = dir.at("variant.exe");
        EXPECT_TRUE(platform::writeFile(platform::toPath(path), changed));
        return install::readPeProgramMachine(path);
    };
    // The machine field follows the 4-byte signature, low byte first: 4C 01 is 0x14C.
    EXPECT_EQ(variant(pe + 4, std::string_view("\x4c\x01", 2)), std::optional<std::uint16_t>(0x14c)) << "i386";
    // The flags at pe + 22 become 0x2022, which has the library bit 0x2000 beside the executable
    // bit 0x0002; the library bit decides.
    EXPECT_EQ(variant(pe + 22, std::string_view("\x22\x20", 2)), std::nullopt) << "a library";
    // The explicit length matters here: without it the view would end at the first null and
    // replace nothing.
    EXPECT_EQ(variant(pe + 22, std::string_view("\x00\x00", 2)), std::nullopt) << "not executable";
    EXPECT_EQ(variant(pe, "PX"), std::nullopt) << "no PE signature";
    EXPECT_EQ(variant(0, "ZM"), std::nullopt) << "no DOS header";
    EXPECT_EQ(variant(0x3C, std::string_view("\xff\xff\xff\x7f", 4)), std::nullopt) << "headers past the end";
#endif
}

TEST(PeVersionReader, FormatsUnsignedParts) {
    // Each number holds two parts, the upper 16 bits first: 0xFFFF0001 gives 65535 and 1, and
    // 0x00020000 gives 2 and a zero that is left out. Signed arithmetic would turn the first part
    // negative.
    EXPECT_EQ(install::formatFileVersion({0xFFFF0001u, 0x00020000u}), "65535.1.2");
    EXPECT_EQ(install::formatFileVersion({0x00030002u, 0x00010000u}), "3.2.1");
    // Zeros in the first three places are kept; only the fourth can be dropped.
    EXPECT_EQ(install::formatFileVersion({0, 0xFFFFFFFFu}), "0.0.65535.65535");
}

} // namespace
