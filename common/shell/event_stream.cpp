// The event stream: one queue per open window, filled by Broadcast and
// written by the window's own request thread, so that a slow window never
// holds up the others.
#include "shell.hpp"

#include <condition_variable>
#include <deque>

#include "../scope_exit.hpp"
#include "http_server.hpp"

namespace common {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t windowQueueSize = 16;

} // namespace

struct Server::Window {
    std::deque<std::shared_ptr<const std::string>> queue; // guarded by Server::mu
    std::condition_variable wake;
    bool closed = false; // the peer went away; guarded by Server::mu
};

Server::~Server() {
    {
        std::lock_guard lock(mu);
        closing_ = true;
        for (const auto& window : listeners)
            window->wake.notify_all();
    }
    // Joins every connection thread before the fields they use go away.
    srv.reset();
}

void Server::Broadcast(std::string_view name, std::string_view json) {
    std::string text;
    text.reserve(name.size() + json.size() + 16);
    text.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
    auto message = std::make_shared<const std::string>(std::move(text));
    // Only a window whose queue was empty can be waiting for a message.
    // Waking it under mu measured cheaper than after: the woken thread does
    // not preempt the broadcaster before it is done.
    std::lock_guard lock(mu);
    for (const auto& window : listeners) {
        if (window->queue.size() >= windowQueueSize) continue; // this window is not reading
        bool wasEmpty = window->queue.empty();
        window->queue.push_back(message);
        if (wasEmpty) window->wake.notify_one();
    }
}

int Server::openWindows() {
    std::lock_guard lock(mu);
    return clients;
}

void Server::events(Reply& reply, const Request& request) {
    if (!reply.CanStream()) {
        reply.SetStatus(500);
        reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
        reply.Write("no streaming\n");
        return;
    }
    reply.SetHeader("Content-Type", "text/event-stream");
    reply.SetHeader("Cache-Control", "no-store");
    if (request.method == "HEAD") return; // a header check is not a window

    auto window = std::make_shared<Window>();
    {
        std::lock_guard lock(mu);
        ++clients;
        listeners.insert(window);
    }
    auto leave = onScopeExit([this, window] {
        std::lock_guard lock(mu);
        --clients;
        listeners.erase(window);
        lastSeen = Clock::now();
    });

    reply.Write("event: hello\ndata: {}\n\n");
    reply.Flush();
    reply.WatchClose([this, window] {
        std::lock_guard lock(mu);
        window->closed = true;
        window->wake.notify_all();
    });

    auto nextPing = Clock::now() + Opt.Timing.keepAlive;
    std::unique_lock lock(mu);
    for (;;) {
        window->wake.wait_until(lock, nextPing, [&] { return !window->queue.empty() || window->closed || closing_; });
        if (window->closed || closing_) return;
        std::string out;
        bool ping = false;
        if (!window->queue.empty()) {
            // Everything pending goes out in one write; the queue is free again at once.
            for (const auto& message : window->queue)
                out += *message;
            window->queue.clear();
        } else if (Clock::now() >= nextPing) {
            ping = true;
            out = ": ping\n\n";
            nextPing += Opt.Timing.keepAlive;
        } else {
            continue;
        }
        lock.unlock();
        reply.Write(out);
        bool written = reply.Flush();
        lock.lock();
        // A failed message write is left to the next keep-alive, which ends the stream.
        if (ping && !written) return;
    }
}

} // namespace common
