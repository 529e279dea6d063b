/*
 * Parses JSON text into Boost.JSON values and copies single values into C++ variables. Both parse
 * functions first pass the text through replaceInvalidUtf8, because they run the parser with its
 * own UTF-8 check off; a new entry point has to do the same. parse takes the text as one document,
 * while parseFirst stops after the first value. The read overloads then work on the parsed values
 * and report a mismatch through typeError, which names the kind found.
 */
#include "json_read.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

#include <cstring>

namespace common::json {

namespace {

const char* kindName(const value& v) {
    switch (v.kind()) {
    case boost::json::kind::null:
        return "null";
    case boost::json::kind::bool_:
        return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        return "number";
    case boost::json::kind::string:
        return "string";
    case boost::json::kind::array:
        return "array";
    case boost::json::kind::object:
        return "object";
    }
    return "value";
}

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The sequence that starts at `at` with a byte of 0x80 or above: its length
// and whether it is well-formed. An ill-formed one is cut at its maximal
// subpart, the longest start that some well-formed sequence has, so that the
// byte which breaks it begins the next sequence (Unicode's "U+FFFD
// substitution of maximal subparts").
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequenceAt(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t continuations;
    // Only the second byte can have a narrower range, which is how overlong forms, surrogates and
    // values above U+10FFFF are caught. The loop goes back to 0x80 to 0xBF after it.
    unsigned char low = 0x80, high = 0xBF; // range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < continuations; ++i) {
        if (at + length >= text.size()) return {length, false};
        auto next = static_cast<unsigned char>(text[at + length]);
        // The offending byte isn't counted: E2 82 41 gives length 2, so "A" is kept and the two
        // bytes before it become one U+FFFD.
        if (next < low || next > high) return {length, false};
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

// Where the first ill-formed sequence starts, or npos.
std::size_t firstInvalid(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Catalogs are mostly ASCII: skip eight such bytes at a time.
        while (at + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            // Tests the top bit of all eight bytes at once, so byte order doesn't matter. On a
            // hit, the code below steps over the ASCII bytes ahead of the one that matched.
            if (word & 0x8080808080808080ull) break;
            at += 8;
        }
        // The skip can end exactly at the end of the text, as with 16 ASCII bytes, and text[at]
        // would then be out of range.
        if (at >= text.size()) break;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        Sequence sequence = sequenceAt(text, at);
        if (!sequence.valid) return at;
        at += sequence.length;
    }
    return std::string_view::npos;
}

// The parser's own UTF-8 check is redundant once the text went through
// replaceInvalidUtf8, so it is turned off.
boost::json::parse_options wellFormedInput() {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    return options;
}

} // namespace

std::optional<std::string> replaceInvalidUtf8(std::string_view text) {
    std::size_t at = firstInvalid(text);
    // No value means the text is well-formed and the caller can go on using its own, without a
    // copy.
    if (at == std::string_view::npos) return std::nullopt;
    std::string out;
    // The result can outgrow the input, since a single bad byte turns into the three bytes of
    // U+FFFD. The spare 16 cover a few of these before the string has to grow.
    out.reserve(text.size() + 16);
    out.append(text.substr(0, at));
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        Sequence sequence = sequenceAt(text, at);
        if (sequence.valid)
            out.append(text.substr(at, sequence.length));
        else
            out.append(replacementCharacter);
        at += sequence.length;
    }
    return out;
}

Error typeError(std::string_view expected, const value& got) {
    return Error(std::string("json: cannot read ") + kindName(got) + " as " + std::string(expected));
}

Result<value> parse(std::string_view text, boost::json::storage_ptr storage) {
    std::optional<std::string> repaired = replaceInvalidUtf8(text);
    // `text` now points into `repaired`, which therefore has to live until parsing is over.
    if (repaired) text = *repaired;
    boost::system::error_code ec;
    value parsed = boost::json::parse(text, ec, std::move(storage), wellFormedInput());
    if (ec) return fail("json: " + ec.message());
    return parsed;
}

Result<value> parseFirst(std::string_view text) {
    std::optional<std::string> repaired = replaceInvalidUtf8(text);
    if (repaired) text = *repaired;
    boost::json::stream_parser parser({}, wellFormedInput());
    boost::system::error_code ec;
    // Unlike write, write_some accepts input left over after a complete value, so for `{"a":1}
    // xyz` the rest is ignored.
    parser.write_some(text.data(), text.size(), ec);
    // A bare number such as 12 could still go on, so the parser isn't done until finish tells it
    // that the input has ended. For a value cut short, finish sets the error instead.
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return fail("json: " + ec.message());
    if (!parser.done()) return fail("json: unexpected end of input");
    return parser.release();
}

// Ignores case for ASCII letters only; other bytes have to match exactly.
bool keyIs(std::string_view key, std::string_view field) {
    if (key.size() != field.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char a = key[i], b = field[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

Result<> read(const value& v, std::string& out) {
    // Null counts as success and leaves `out` as it was, so a default set by the caller survives.
    // The other overloads do the same.
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(typeError("string", v));
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
}

Result<> read(const value& v, std::int64_t& out) {
    if (v.is_null()) return {};
    // Accepts only numbers the parser stored as int64. 1.0 is a double and 9223372036854775808 a
    // uint64, so both fail with "cannot read number as integer".
    if (v.is_int64()) {
        out = v.get_int64();
        return {};
    }
    return std::unexpected(typeError("integer", v));
}

Result<> read(const value& v, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return std::unexpected(typeError("boolean", v));
    out = v.get_bool();
    return {};
}

} // namespace common::json
