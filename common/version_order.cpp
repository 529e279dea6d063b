// The version order.
#include "version_order.hpp"

#include <limits>

namespace common {

// Orders version texts by the numbers in them. versionParts turns each text into a list, with any
// non-digit acting as a separator, and NewerVersion walks two such lists from the left until they
// differ. A text without digits gives an empty list, which ranks like "0".
std::vector<std::int64_t> versionParts(std::string_view text) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t number = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            int digit = text[i] - '0';
            // Saturates instead of overflowing, and keeps consuming the run.
            if (number > (largest - digit) / 10)
                number = largest;
            else
                number = number * 10 + digit;
        }
        parts.push_back(number);
    }
    return parts;
}

bool NewerVersion(std::string_view a, std::string_view b) {
    auto left = versionParts(a);
    auto right = versionParts(b);
    // The first difference decides: "2.0" against "1.9.9" ends at 2 > 1. Equal lists fall through
    // to false, which keeps the order strict.
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        std::int64_t x = i < left.size() ? left[i] : 0;
        std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

} // namespace common
