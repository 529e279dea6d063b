// Filling in messages.
#include "message_format.hpp"

namespace common {

// Copies the format from left to right, swapping each "%s" for the next value; once the values run
// out, later "%s" stay as text, and surplus values go unused.
std::string fillIn(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string text;
    auto value = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && value != values.end()) {
            text.append(*value++);
            ++i;
        } else {
            text.push_back(format[i]);
        }
    }
    return text;
}

} // namespace common
