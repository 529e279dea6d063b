#pragma once
// nginx (Debian's nginx-light) serving a folder on a free loopback port, for
// the tests and benchmarks that need a real static server: ETags, ranges,
// pre-compressed files (gzip_static). Runs in the foreground with a generated
// configuration and its pid, logs and temporary files in a folder of its own;
// stopped when the object goes. Linux only.

#include <string>

namespace testing_support {

class Nginx {
  public:
    // Serves `root`, which (with its parents) is made readable to nginx's
    // workers, and `cacheControl` on index.json when not empty.
    explicit Nginx(const std::string& root, const std::string& cacheControl = "no-cache");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    // Whether it serves; when not, problem() says why.
    bool running() const { return port_ != 0; }
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const;

  private:
    std::string work_; // configuration, pid, logs, temporary files
    int pid_ = -1;
    int port_ = 0;
    std::string problem_;
};

} // namespace testing_support
