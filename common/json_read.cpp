#include "json_read.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

namespace common::json {

namespace {

const char* kindName(const value& v) {
    switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    }
    return "value";
}

} // namespace

Error typeError(std::string_view expected, const value& got) {
    return Error(std::string("json: cannot read ") + kindName(got) + " as " + std::string(expected));
}

Result<value> parse(std::string_view text) {
    boost::system::error_code ec;
    value parsed = boost::json::parse(text, ec);
    if (ec) return fail("json: " + ec.message());
    return parsed;
}

Result<value> parseFirst(std::string_view text) {
    boost::json::stream_parser parser;
    boost::system::error_code ec;
    parser.write_some(text.data(), text.size(), ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return fail("json: " + ec.message());
    if (!parser.done()) return fail("json: unexpected end of input");
    return parser.release();
}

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
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(typeError("string", v));
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
}

Result<> read(const value& v, std::int64_t& out) {
    if (v.is_null()) return {};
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
