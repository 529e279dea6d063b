// The gzip and tar readers on arbitrary bytes. An odd first byte feeds the
// rest as the gzip stream itself; an even one wraps the rest in gzip first, so
// that the fuzzer reaches the tar headers instead of stalling on deflate.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "escape_check.hpp"
#include "lorvex-desktop/archive/stream.hpp"

namespace {

class MemoryReader final : public archive::Reader {
  public:
    explicit MemoryReader(std::string data) : data_(std::move(data)) {}
    common::Result<std::size_t> read(char* buffer, std::size_t size) override {
        // Small, uneven pieces exercise the refill paths.
        std::size_t n = std::min({size, data_.size() - at_, std::size_t{1000}});
        std::copy_n(data_.data() + at_, n, buffer);
        at_ += n;
        return n;
    }

  private:
    std::string data_;
    std::size_t at_ = 0;
};

std::string gzipped(const std::uint8_t* data, std::size_t size) {
    z_stream s{};
    if (deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&s, size) + 64, '\0');
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Small enough that inputs can reach them, and that no input writes much.
constexpr archive::Limits limits{.totalSize = 4u << 20, .entries = 1000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzcheck::Nest nest;
    if (size == 0) return 0;
    std::string stream =
        (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : gzipped(data + 1, size - 1);
    MemoryReader reader(std::move(stream));
    (void)archive::untar(reader, nest.dest(), limits);
    nest.checkAndReset();
    return 0;
}
