#pragma once
// Web addresses, one rule for the store and the HTTP client: a catalog
// address read as a browser reads it, resolved against a base (RFC 3986),
// split into what a connection needs, and held to the base's origin.
// Pure text work: no OS, no network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace common::url {

// Appends "%XX" for `byte`, with upper-case digits.
void appendEscape(std::string& out, unsigned char byte);

// Decodes %XX escapes (and "+" as a blank when `plusIsSpace`). Bad escapes stay as they are.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// A hand-written address made parseable as a browser makes it: blanks and
// control characters around it dropped, tabs and line breaks anywhere
// dropped, "\" before the query read as "/", and what may not stand in a
// path, query or fragment percent-encoded. Scheme and authority stay as
// written, so that whatever is wrong there still fails to parse.
std::string readAddress(std::string_view address);

// The target of `address` (read with readAddress) against the absolute URL
// `base`, by RFC 3986 (strict), in normal form: escapes normalised, dot
// segments removed without climbing above the root, and a path of at least
// "/" after an authority. Fails when either does not parse, when an
// authority is followed by anything but "/", "?", "#" or the end, or when
// either carries user information ("user@host").
Result<std::string> resolve(std::string_view base, std::string_view address);

// An absolute http or https URL taken apart for a connection.
struct Parts {
    std::string scheme;               // "http" or "https", lower case
    std::string host;                 // as written; an IPv6 address keeps its brackets
    std::uint16_t port = 0;           // as written, else 80 or 443
    std::string path;                 // "/" at least
    std::optional<std::string> query; // without its "?"
    std::string target() const;       // path and query, as a request line carries them
};

// Fails for any other scheme, a missing host, user information, a host that
// is neither a plain name nor an IP address, or a port outside 1-65535.
// The fragment is dropped.
Result<Parts> split(std::string_view address);

// Whether the absolute URL `address` is acceptable where `base` is the
// allowed origin: the same scheme, host and port, each compared byte for
// byte as written (so https never gives way to http, and "host" is not
// "host:443"). False when either does not parse.
bool sameOrigin(std::string_view base, std::string_view address);

} // namespace common::url
