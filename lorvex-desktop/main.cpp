// The program's entry: reads the command line and hands over to the removal
// or to the shell with the store.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/shell/shell.hpp"
#include "common/platform/startup.hpp"
#include "common/selfinstall.hpp"
#include "common/shell/window.hpp"
#include "lorvex-desktop/store/store.hpp"
#include "lorvex-desktop/version.hpp"

// The program's page files, embedded at build time (lorvex-desktop/web/).
common::FileTree pageFiles();
// The publisher keys the catalog must be signed with (PEM), built in from the
// build setting LORVEX_CATALOG_KEYS; empty when the build has none.
std::string_view catalogKeys();

int main(int argc, char** argv) {
    // Before anything else: a first start runs in a downloads folder.
    platform::hardenStart();
    std::vector<std::string> args = common::CommandLine(argc, argv);

    if (args.size() == 2 && args[1] == "--version") {
        std::printf("%s\n", lorvex::version);
        return 0;
    }
    if (args.size() == 3 && args[1] == "--remove") {
        store::removeFromCLI(lorvex::version, args[2]);
        return 0;
    }

    // May end the process: after installing and starting the installed copy,
    // or after "--uninstall".
    std::vector<std::string> arguments(args.begin() + 1, args.end());
    common::SelfInstall(lorvex::programName, lorvex::version, lorvex::description, arguments);

    // A restart starts the program with the same arguments.
    auto store = store::newStore(lorvex::version, catalogKeys(), arguments);
    if (!store) common::Fatal(lorvex::programName, store.error().text());
    store::Store* shop = store->get();

    common::Options options;
    options.Name = lorvex::programName;
    options.Version = lorvex::version;
    options.Web = pageFiles();
    // Only the process that serves the page (the others hand over to it)
    // repairs what a crash left and starts the background refresh.
    options.Routes = [shop](common::Server& server) {
        shop->routes(server);
        shop->begin();
    };
    options.Busy = [shop] { return shop->busy(); };
    options.Width = 1060;
    options.Height = 780;
    common::Run(std::move(options));
}
