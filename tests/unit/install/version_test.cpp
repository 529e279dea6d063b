// File versions from version resources: the system's reader on Windows, our
// PE reader on Linux, and on Windows both compared on the same programs.

#include <gtest/gtest.h>

#include "lorvex-desktop/install/install.hpp"
#include "lorvex-desktop/install/pe_version.hpp"
#include "sandbox.hpp"

namespace {

using installtest::Scratch;

#ifdef LORVEX_PE_FIXTURES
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
        {"v1420.exe", "1.4.2"},     {"v20017.exe", "2.0.0.17"}, {"v0000.exe", "0.0.0"},
        {"v321.exe", "3.2.1"},      {"vbig.exe", "65535.65534.1.2"}, {"plain.exe", ""},
    };
    for (const auto& c : cases) {
        std::string path = fixture(c.program);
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
    installtest::makeFile(scratch.at("mz.exe"), std::string("MZ") + std::string(100, '\xff'));
    for (const char* name : {"text.exe", "empty.exe", "mz.exe", "missing.exe"}) {
        EXPECT_EQ(install::fileVersion(scratch.at(name)), "") << name;
        EXPECT_FALSE(install::readPeFileVersion(scratch.at(name))) << name;
    }
}

TEST(PeVersionReader, SurvivesCutAndDamagedPrograms) {
#ifndef LORVEX_PE_FIXTURES
    GTEST_SKIP() << "the MinGW cross tools are not installed, so no fixture programs were built";
#else
    auto whole = platform::readFile(platform::toPath(fixture("v1420.exe")));
    ASSERT_TRUE(whole);
    Scratch scratch;
    // Cut short: before the headers end there is no version; later cuts may
    // or may not reach the resource, but never give a wrong one.
    for (std::size_t length : {std::size_t(2), std::size_t(64), std::size_t(300), whole->size() / 2,
                               whole->size() - 1}) {
        std::string path = scratch.at("cut.exe");
        installtest::makeFile(path, whole->substr(0, length));
        auto version = install::readPeFileVersion(path);
        if (length <= 300) {
            EXPECT_FALSE(version) << length;
        }
        if (version) {
            EXPECT_EQ(install::formatFileVersion(*version), "1.4.2") << length;
        }
    }
    // Every 4-byte word of the headers overwritten in turn with 0xFFFFFFFF.
    for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(whole->size(), 1024); at += 4) {
        std::string damaged = *whole;
        damaged.replace(at, 4, "\xff\xff\xff\xff");
        std::string path = scratch.at("damaged.exe");
        installtest::makeFile(path, damaged);
        (void)install::readPeFileVersion(path);
    }
#endif
}

TEST(PeVersionReader, AgreesWithTheSystemOnItsOwnLibraries) {
    // Only Windows has a second reader to compare with; there fileVersion asks
    // the system and readPeFileVersion reads the file itself.
    std::string root = platform::env("SystemRoot");
    if (root.empty() || platform::Path::preferred_separator != '\\') GTEST_SKIP() << "no system libraries here";
    std::string folder = root + "\\System32";
    auto entries = platform::listDirectory(platform::toPath(folder));
    ASSERT_TRUE(entries);
    int compared = 0, versioned = 0;
    for (const auto& entry : *entries) {
        if (compared == 200) break;
        if (entry.type != platform::FileType::regular || !entry.name.ends_with(".dll")) continue;
        std::string path = folder + "\\" + entry.name;
        auto ours = install::readPeFileVersion(path);
        std::string system = install::fileVersion(path);
        EXPECT_EQ(ours ? install::formatFileVersion(*ours) : "", system) << path;
        ++compared;
        if (!system.empty()) ++versioned;
    }
    EXPECT_GE(versioned, 10) << "too few libraries with a version to compare";
}

TEST(PeVersionReader, FormatsUnsignedParts) {
    EXPECT_EQ(install::formatFileVersion({0xFFFF0001u, 0x00020000u}), "65535.1.2");
    EXPECT_EQ(install::formatFileVersion({0x00030002u, 0x00010000u}), "3.2.1");
    EXPECT_EQ(install::formatFileVersion({0, 0xFFFFFFFFu}), "0.0.65535.65535");
}

} // namespace
