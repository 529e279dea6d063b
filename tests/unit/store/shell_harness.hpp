#pragma once
// A store on the real shell server, as the program runs it: the store's routes
// and background refresh on the server that common::Serve makes, calls to its
// API with the session token, and a reader of its event stream.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/shell/shell.hpp"
#include "common/platform/http_client.hpp"
#include "store_fixture.hpp"
#include "tests/support/test_server.hpp"

namespace storetest {

class StoreShell {
  public:
    // The store goes before the server (its threads push to the server), so
    // the shell ends it first: `shop` is the test's, reset by stop().
    explicit StoreShell(std::unique_ptr<store::Store>& shop) : shop_(shop) {
        common::Options options;
        options.Name = "LorvexStoreTest";
        options.Version = "1.0.0";
        options.Routes = [&shop](common::Server& s) {
            shop->routes(s);
            shop->begin();
        };
        auto served = common::Serve(std::move(options));
        EXPECT_TRUE(served.has_value()) << (served ? "" : served.error().text());
        if (served) server = std::move(*served);
    }
    StoreShell(const StoreShell&) = delete;
    StoreShell& operator=(const StoreShell&) = delete;
    ~StoreShell() { stop(); }

    // Reads the event stream on a thread of its own until the server goes.
    void listen() {
        reader_ = std::thread([this] {
            platform::HttpRequest request;
            request.url = address("/api/events?t=" + server->Token);
            request.timeout = std::chrono::minutes(10);
            (void)platform::httpSend(request, {}, [this](std::string_view chunk) {
                std::lock_guard lock(mu_);
                text_.append(chunk);
                return true;
            });
        });
        EXPECT_TRUE(eventually([&] { return stream().find("event: hello") != std::string::npos; }));
    }

    // The data of every event called `name` so far.
    std::vector<std::string> events(const std::string& name) {
        std::vector<std::string> found;
        std::string all = stream();
        std::string head = "event: " + name + "\ndata: ";
        std::size_t at = 0;
        while ((at = all.find(head, at)) != std::string::npos) {
            at += head.size();
            std::size_t end = all.find('\n', at);
            if (end == std::string::npos) break;
            found.push_back(all.substr(at, end - at));
        }
        return found;
    }
    std::vector<std::string> states() { return events("state"); }

    // The names of the events so far, in order, the greeting left out.
    std::vector<std::string> eventNames() {
        std::vector<std::string> found;
        std::string all = stream();
        std::size_t at = 0;
        while ((at = all.find("event: ", at)) != std::string::npos) {
            at += 7;
            std::string name = all.substr(at, all.find('\n', at) - at);
            if (name != "hello") found.push_back(name);
        }
        return found;
    }

    // A POST of `body` with the session token.
    testserver::Posted call(const std::string& path, const std::string& body) {
        return testserver::post(server->Port(), path,
                                {{"X-Token", server->Token}, {"Content-Type", "application/json"}}, body);
    }

    // Any request with the session token, the whole reply.
    platform::HttpResult request(const std::string& method, const std::string& path) {
        platform::HttpRequest request;
        request.method = method;
        request.url = address(path);
        request.headers = {{"X-Token", server->Token}};
        if (method == "POST") request.headers.push_back({"Content-Type", "application/json"});
        platform::HttpResult result;
        auto done = platform::httpSend(
            request,
            [&](const platform::HttpResponse& response) {
                result.response = response;
                return true;
            },
            [&](std::string_view chunk) {
                result.body.append(chunk);
                return true;
            });
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().text());
        return result;
    }

    std::string address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server->Port()) + path;
    }

    void stop() {
        shop_.reset();
        if (server) server->Shutdown();
        server.reset();
        if (reader_.joinable()) reader_.join();
    }

    std::unique_ptr<common::Server> server;

  private:
    std::string stream() {
        std::lock_guard lock(mu_);
        return text_;
    }
    std::unique_ptr<store::Store>& shop_;
    std::thread reader_;
    std::mutex mu_; // guards text_
    std::string text_;
};

} // namespace storetest
