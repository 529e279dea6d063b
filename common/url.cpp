#include "url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <charconv>

#include "hex.hpp"

namespace common::url {

namespace {

namespace urls = boost::urls;

// Bytes that may not stand in a URL's path, query or fragment; a browser
// sends most of them percent-encoded, and the rest would not parse.
bool mustEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isUnreserved(unsigned char c) {
    return isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// Whether text[at] starts a "%XX" escape.
bool escapeAt(std::string_view text, std::size_t at) {
    return text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0;
}

// Length of the scheme at the start of `text` ("https" of "https://..."), or
// 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// Percent-escapes in their normal form (RFC 3986, 6.2.2): upper-case digits,
// and the characters that never need escaping ("%2E" is ".") written plainly,
// so that an escaped dot segment is removed like a plain one.
std::string normalEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!escapeAt(text, i)) {
            out += text[i];
            continue;
        }
        auto byte = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        if (isUnreserved(byte))
            out += static_cast<char>(byte);
        else
            appendEscape(out, byte);
        i += 2;
    }
    return out;
}

// RFC 3986, 5.2.4: ".." never climbs above the root, so "/../../x" is "/x".
std::string removeDotSegments(std::string_view input) {
    std::string output;
    auto dropLastSegment = [&output] {
        std::size_t cut = output.rfind('/');
        output.erase(cut == std::string::npos ? 0 : cut);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            std::size_t end = input.find('/', 1);
            if (end == std::string_view::npos) end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986, 5.2.2 (strict): the target of `reference` against `base`.
// Boost.URL's own resolve is not used: it keeps ".." that would climb above
// the root ("https://host/../x") and decodes "%2F" into a separator.
std::string resolveReference(const urls::url_view& base, const urls::url_view& reference) {
    const urls::url_view& top = reference.has_scheme() || reference.has_authority() ? reference : base;
    std::string path;
    const urls::url_view* query = &reference;
    if (&top == &reference) {
        path = reference.encoded_path();
    } else if (reference.encoded_path().empty()) {
        path = base.encoded_path();
        if (!reference.has_query()) query = &base;
    } else if (reference.encoded_path().starts_with('/')) {
        path = reference.encoded_path();
    } else {
        std::string_view folder = base.encoded_path();
        folder = folder.substr(0, folder.rfind('/') + 1); // npos + 1 is 0
        if (base.has_authority() && folder.empty()) folder = "/";
        path = std::string(folder) + std::string(reference.encoded_path());
    }

    std::string out(reference.has_scheme() ? reference.scheme() : base.scheme());
    out += ':';
    path = removeDotSegments(normalEscapes(path));
    if (top.has_authority()) {
        out += "//";
        out += top.encoded_authority();
        // A text with nothing between the authority and "?" or "#" is read
        // differently by different parsers: some end the host only at "/",
        // and take "host:port?" for a user name in "http://host:port?@other/".
        if (path.empty()) path = "/";
    }
    out += path;
    if (query->has_query()) {
        out += '?';
        out += normalEscapes(query->encoded_query());
    }
    if (reference.has_fragment()) {
        out += '#';
        out += normalEscapes(reference.encoded_fragment());
    }
    return out;
}

// A host that every client reads the same way: a name of letters, digits,
// "-", ".", "_" and "~", or an IP address. Escapes and sub-delimiters, which
// the grammar allows in a name, are what some clients decode or cut at.
bool isPlainHost(const urls::url_view& address) {
    switch (address.host_type()) {
    case urls::host_type::ipv4:
    case urls::host_type::ipv6:
        return true;
    case urls::host_type::name: {
        std::string_view host = address.encoded_host();
        return !host.empty() && std::ranges::all_of(host, [](char c) { return isUnreserved(c); });
    }
    default:
        return false;
    }
}

} // namespace

void appendEscape(std::string& out, unsigned char byte) {
    out += '%';
    appendHex(out, byte, HexCase::upper);
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string readAddress(std::string_view address) {
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20)
        address.remove_prefix(1);
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20)
        address.remove_suffix(1);
    std::string text;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::size_t pathEnd = std::min(text.find_first_of("?#"), text.size());
    for (std::size_t i = 0; i < pathEnd; ++i)
        if (text[i] == '\\') text[i] = '/';

    std::size_t scheme = schemeLength(text);
    std::size_t at = scheme > 0 ? scheme + 1 : 0;
    std::string out;
    if (text.compare(at, 2, "//") == 0) {
        at = std::min(text.find_first_of("/?#", at + 2), text.size());
    } else if (scheme == 0 && text.find(':') < std::min(text.find('/'), pathEnd)) {
        // "./" keeps a first segment with ":" from reading as a scheme.
        out = "./";
    }
    out.append(text, 0, at);
    bool inFragment = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '#' && !inFragment) {
            inFragment = true;
            out += '#';
        } else if (escapeAt(text, i)) {
            out += '%';
        } else if (c == '%' || c == '#' || mustEscape(c)) {
            appendEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

Result<std::string> resolve(std::string_view base, std::string_view address) {
    auto root = urls::parse_uri(base);
    if (!root) return fail("url: the base is not an absolute URL");
    std::string text = readAddress(address);
    auto reference = urls::parse_uri_reference(text);
    if (!reference) return fail("url: the address does not parse");
    // After an authority only "/", "?", "#" or the end may follow; the parser
    // would take "host:443x/y" as port 443 and path "x/y".
    std::string_view path = reference->encoded_path();
    if (reference->has_authority() && !path.empty() && path.front() != '/')
        return fail("url: the address does not parse");
    // Nothing here sends a user name, and "name@" is how an address dresses
    // up another host as the expected one.
    if (root->has_userinfo() || reference->has_userinfo()) return fail("url: the address holds a user name");
    return resolveReference(*root, *reference);
}

std::string Parts::target() const { return query ? path + "?" + *query : path; }

Result<Parts> split(std::string_view address) {
    auto parsed = urls::parse_uri(address);
    if (!parsed) return fail("url: the address does not parse");
    Parts parts;
    for (char c : parsed->scheme())
        parts.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (parts.scheme != "http" && parts.scheme != "https") return fail("url: not an http or https address");
    if (!parsed->has_authority() || parsed->has_userinfo() || !isPlainHost(*parsed))
        return fail("url: the address has no usable host");
    parts.host = parsed->encoded_host();

    parts.port = parts.scheme == "https" ? 443 : 80;
    std::string_view port = parsed->port();
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return fail("url: the address has no usable port");
        parts.port = static_cast<std::uint16_t>(value);
    }

    parts.path = parsed->encoded_path();
    if (parts.path.empty()) parts.path = "/";
    if (parsed->has_query()) parts.query = std::string(parsed->encoded_query());
    return parts;
}

bool sameOrigin(std::string_view base, std::string_view address) {
    auto root = urls::parse_uri(base);
    auto other = urls::parse_uri(address);
    return root && other && root->has_authority() && other->has_authority() && root->scheme() == other->scheme() &&
           root->encoded_host_and_port() == other->encoded_host_and_port();
}

} // namespace common::url
