#pragma once
// JSON as the program writes it: compact (or, for installed.json, indented by
// one blank per level), object keys in the order the caller writes them,
// "<", ">" and "&" as \u003c, \u003e and \u0026. Callers write map keys in
// sorted order and never-filled lists and maps as null. No Boost here: this
// header is included widely. Reading lives in json_read.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::json {

class Writer {
  public:
    enum class Style { compact, indented };

    explicit Writer(Style style = Style::compact) : style_(style) {}

    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& integer(std::int64_t number);
    Writer& boolean(bool flag);
    Writer& null();
    // A value that is already JSON text, inserted unchanged.
    Writer& raw(std::string_view json);
    // A line break, which JSON reads as space: before a value or a closing
    // bracket, so that a reader can split a long text at values.
    Writer& lineBreak();

    // key + value in one call.
    Writer& field(std::string_view name, std::string_view text) { return key(name).string(text); }
    Writer& field(std::string_view name, const char* text) { return key(name).string(text); }
    Writer& field(std::string_view name, const std::string& text) { return key(name).string(text); }
    Writer& field(std::string_view name, std::int64_t number) { return key(name).integer(number); }
    Writer& field(std::string_view name, int number) { return key(name).integer(number); }
    Writer& field(std::string_view name, bool flag) { return key(name).boolean(flag); }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void beforeValue();
    void newline(std::size_t depth);

    Style style_;
    std::string out_;
    std::vector<std::size_t> counts_; // elements written so far, per open level
    bool afterKey_ = false;
};

// `text` as a JSON string literal, quotes included. Invalid UTF-8 becomes U+FFFD.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

} // namespace common::json
