// The idle watch: the process ends when no window has been open for a while.
#include "shell.hpp"

#include <thread>

#include "../log.hpp"
#include "../platform/system.hpp"
#include "exit.hpp"

namespace common {

bool Server::waitForIdle(std::stop_token stop) {
    bool stay = !platform::env("DESKTOPAPP_STAY").empty();
    for (;;) {
        std::this_thread::sleep_for(Opt.Timing.tick);
        if (stop.stop_requested()) return false;
        bool idle;
        {
            std::lock_guard lock(mu);
            idle = clients == 0 && std::chrono::steady_clock::now() - lastSeen > Opt.Timing.idle;
        }
        if (!idle || stay) continue;
        if (Opt.Busy && Opt.Busy()) continue;
        return true;
    }
}

void Server::watch() {
    waitForIdle();
    Log("no window open for 10 s, exiting");
    Shutdown();
    detail::exitNow(0);
}

} // namespace common
