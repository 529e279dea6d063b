// Finding the program of an unpacked app: the catalog's hint when it names an
// existing file safely inside the app, else a walk of the whole tree in which
// a program named like the app wins over the first program found.

#include <algorithm>

#include "archive/archive.hpp"
#include "common/platform/paths.hpp"
#include "common/text_case.hpp"
#include "install.hpp"

namespace install {
namespace {

struct Walk {
    const std::string& wanted; // lower-cased
    ProgramTest test;
    std::string exact;
    std::string first;

    void visit(const std::string& folder) {
        auto entries = platform::listDirectory(platform::toPath(folder));
        if (!entries) return; // unreadable: skipped with its contents
        // std::string compares as unsigned bytes, which is the order we want.
        std::sort(entries->begin(), entries->end(),
                  [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
        for (const auto& entry : *entries) {
            std::string text = platform::joinPath({folder, entry.name});
            if (entry.type == platform::FileType::directory) {
                visit(text);
                continue;
            }
            if (!test(text, entry)) continue;
            std::string_view name = entry.name;
            std::string stem(name.substr(0, std::min(name.rfind('.'), name.size())));
            if (exact.empty() && common::lowerCase(stem) == wanted) exact = text;
            if (first.empty()) first = text;
        }
    }
};

bool endsWithExe(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail = common::lowerCase(name.substr(name.size() - 4));
    return tail == ".exe";
}

} // namespace

bool isProgram(const std::string& path, const platform::DirEntry& info) {
    std::string name = info.name.empty() ? platform::toUtf8(platform::toPath(path).filename()) : info.name;
    return endsWithExe(name) && common::lowerCase(name).find("unins") == std::string::npos;
}

std::string findExec(const std::string& root, const std::string& hint, const std::string& wanted, ProgramTest test) {
    if (!hint.empty()) {
        // The catalog may name any file, so the program test is not applied.
        // A folder is never a program, whatever the hint says.
        if (auto path = archive::target(root, hint)) {
            auto status = platform::statusOf(platform::toPath(*path));
            if (status && status->type != platform::FileType::directory) return *path;
        }
    }
    std::string lowered = common::lowerCase(wanted);
    Walk walk{lowered, test ? test : isProgram, {}, {}};
    walk.visit(root);
    return walk.exact.empty() ? walk.first : walk.exact;
}

} // namespace install
