#pragma once
// JSON as the program reads it (request bodies, catalog, files): keys match
// fields without regard to letter case, unknown keys are ignored, a value of
// the wrong type fails the whole document, 64-bit integers are exact. A JSON
// null leaves a field as it was (a list or map becomes empty).
//
// Includes Boost.JSON: include this only in the .cpp files that decode.
//
//   Result<> read(const boost::json::value& v, FileInfo& f) {
//       return json::readObject(v, [&](std::string_view key, const boost::json::value& item) -> Result<> {
//           if (json::keyIs(key, "file")) return json::read(item, f.File);
//           return {};
//       });
//   }

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace common::json {

using boost::json::value;

// Bytes that are not UTF-8 are read as U+FFFD, one for each maximal
// ill-formed sequence (as a browser decodes a web page), in keys and strings
// alike: a stray Latin-1 letter spoils one character, not the document.

// The whole text must be one JSON value (white space may surround it). The
// value's memory comes from `storage` (the default heap when empty).
Result<value> parse(std::string_view text, boost::json::storage_ptr storage = {});

// The first JSON value in `text`; whatever follows it is not looked at.
Result<value> parseFirst(std::string_view text);

// `text` with each maximal ill-formed UTF-8 sequence replaced by U+FFFD
// (EF BF BD); nothing when the text is already well-formed.
std::optional<std::string> replaceInvalidUtf8(std::string_view text);

// ASCII case-insensitive comparison of a document key with a field name.
bool keyIs(std::string_view key, std::string_view field);

Error typeError(std::string_view expected, const value& got);

Result<> read(const value& v, std::string& out);
Result<> read(const value& v, std::int64_t& out);
Result<> read(const value& v, bool& out);

// Calls onKey(key, value) for each key of an object, in document order. Null is
// accepted and visits nothing; any other non-object is a type error.
template <class OnKey> Result<> readObject(const value& v, OnKey&& onKey) {
    if (v.is_null()) return {};
    if (!v.is_object()) return std::unexpected(typeError("object", v));
    for (const auto& item : v.get_object()) {
        auto done = onKey(std::string_view(item.key()), item.value());
        if (!done) return done;
    }
    return {};
}

template <class T> Result<> read(const value& v, std::vector<T>& out) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_array()) return std::unexpected(typeError("array", v));
    const auto& array = v.get_array();
    out.resize(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto done = read(array[i], out[i]);
        if (!done) return done;
    }
    return {};
}

template <class T> Result<> read(const value& v, std::map<std::string, T>& out) {
    out.clear();
    if (v.is_null()) return {};
    if (!v.is_object()) return std::unexpected(typeError("object", v));
    for (const auto& item : v.get_object()) {
        T element{};
        auto done = read(item.value(), element);
        if (!done) return done;
        out.insert_or_assign(std::string(item.key()), std::move(element));
    }
    return {};
}

// Parses `text` and decodes it into `target`.
template <class T> Result<> decode(std::string_view text, T& target) {
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return read(*parsed, target);
}

} // namespace common::json
