/*
 * Builds JSON text by appending to one string as the calls come in, with no tree in between.
 * beforeValue runs ahead of each key and value and picks the comma and line break from counts_, a
 * stack with one entry per open object or array. A key sets afterKey_, so that the value after it
 * gets neither. The caller keeps the structure right: a key before each value in an object, and an
 * end call for each begin call. Keys and strings are escaped by appendQuoted, while raw text goes
 * in as it is.
 */
#include "json.hpp"

#include <charconv>

#include "hex.hpp"

namespace common::json {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when invalid.
std::size_t utf8Length(std::string_view s) {
    // Needs at least one byte in `s`, since the lead byte is read without a length check.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    // Checks the bounds too, so a sequence cut off by the end of the text counts as invalid and
    // nothing past it is read.
    auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (c == 0xE0 && byte(1) < 0xA0) return 0; // overlong
        if (c == 0xED && byte(1) > 0x9F) return 0; // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (c == 0xF0 && byte(1) < 0x90) return 0;
        if (c == 0xF4 && byte(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

} // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Plain characters go over in runs: a state holds megabytes of names and descriptions.
    auto plain = [](unsigned char c) {
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
            ++run;
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8Length(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            std::string_view sequence = text.substr(i, length);
            // U+2028 and U+2029 end lines in JavaScript.
            if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") {
                out += sequence.back() == '\xA8' ? "\\u2028" : "\\u2029";
            } else {
                out += sequence;
            }
            i += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '<':
        case '>':
        case '&':
            out += "\\u00";
            appendHex(out, c);
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                appendHex(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

void Writer::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth, ' ');
}

void Writer::beforeValue() {
    // The key has already been counted and separated, so its value must not be again. With members
    // a and b, the count goes 0, 1, 2 and the one comma lands before "b".
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // A value at the top level has no container to count in and gets no separator.
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    if (style_ == Style::indented) newline(counts_.size());
}

Writer& Writer::beginObject() {
    beforeValue();
    out_ += '{';
    counts_.push_back(0);
    return *this;
}

Writer& Writer::endObject() {
    // Read before the pop, which discards the count. An empty object stays "{}" on one line, and
    // otherwise the bracket is indented by the depth left after the pop, that of the line which
    // opened it.
    bool any = counts_.back() > 0;
    counts_.pop_back();
    if (any && style_ == Style::indented) newline(counts_.size());
    out_ += '}';
    return *this;
}

Writer& Writer::beginArray() {
    beforeValue();
    out_ += '[';
    counts_.push_back(0);
    return *this;
}

Writer& Writer::endArray() {
    bool any = counts_.back() > 0;
    counts_.pop_back();
    if (any && style_ == Style::indented) newline(counts_.size());
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view name) {
    beforeValue();
    appendQuoted(out_, name);
    out_ += style_ == Style::indented ? ": " : ":";
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    beforeValue();
    appendQuoted(out_, text);
    return *this;
}

Writer& Writer::integer(std::int64_t number) {
    beforeValue();
    // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
    // so the append relies on `end`.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    out_.append(buffer, end);
    return *this;
}

Writer& Writer::boolean(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    beforeValue();
    out_ += json;
    return *this;
}

Writer& Writer::lineBreak() {
    // Leaves counts_ and afterKey_ alone, so commas come out the same with or without the break.
    out_ += '\n';
    return *this;
}

} // namespace common::json
