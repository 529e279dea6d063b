// The zip reader on arbitrary bytes: it may fail, but never crash, and never
// create anything outside the destination.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "escape_check.hpp"
#include "lorvex-desktop/archive/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzcheck::Nest nest;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::writeFile(platform::toPath(nest.archive()), bytes)) std::abort();
    (void)archive::unzip(nest.archive(), nest.dest());
    nest.checkAndReset();
    return 0;
}
