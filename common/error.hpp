#pragma once
// Errors are values: an operation that can fail returns Result<T>, and the
// text of an Error is what the user may read, carried unchanged.

#include <expected>
#include <string>
#include <utility>

namespace common {

// What went wrong, in the few cases that a caller tells apart. refused: a
// request broke a rule of the program's own (an address or a redirect off its
// origin, too many redirects), so asking again would get the same answer.
enum class Errc { other, notFound, exists, refused };

struct Error {
    std::string message;
    Errc kind = Errc::other;

    Error() = default;
    explicit Error(std::string text, Errc errc = Errc::other) : message(std::move(text)), kind(errc) {}
    const std::string& text() const { return message; }
};

// A std::expected that may not be dropped: a call whose error nobody looks
// at does not compile (discard on purpose with (void)).
template <class T = void> class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

  public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

} // namespace common

// Returns the error of `expr` from the enclosing function, or yields its value.
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& tryResult_ = (expr);                                                                                    \
        if (!tryResult_) return std::unexpected(std::move(tryResult_).error());                                        \
        std::move(tryResult_).value();                                                                                 \
    })
