#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/write.hpp"
#include "util/limits.hpp"

namespace tolvex {
namespace {

using namespace json_write;

// Values outside JSON's own kinds (binary, discarded) cannot come from parsing; they become null.
void write_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            write_string(out, value.get_ref<const Json::string_t&>());
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            write_integer(out, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            write_integer(out, value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            write_float(out, value.get<double>());
            break;
        case Json::value_t::array:
            out += "[]";
            break;
        case Json::value_t::object:
            out += "{}";
            break;
        default:
            out += "null";
            break;
    }
}

// Walks the value with its own stack instead of recursion, so that a deeply nested value
// cannot exhaust the call stack.
std::string write_json(const Json& root) {
    struct Level {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Level> open;
    std::string out;
    const Json* current = &root;
    while (current != nullptr) {
        if (current->is_structured() && !current->empty()) {
            out += current->is_object() ? '{' : '[';
            open.push_back({current, current->cbegin()});
        } else {
            write_scalar(out, *current);
        }
        current = nullptr;
        while (current == nullptr && !open.empty()) {
            Level& level = open.back();
            if (level.next == level.container->cend()) {
                out += level.container->is_object() ? '}' : ']';
                open.pop_back();
                continue;
            }
            if (level.next != level.container->cbegin()) {
                out += ',';
            }
            if (level.container->is_object()) {
                write_string(out, level.next.key());
                out += ':';
            }
            current = &*level.next;
            ++level.next;
        }
    }
    return out;
}

// "line L, column C" of the byte just before `consumed`, counted as the reader counts them.
std::string place(std::string_view text, std::size_t consumed) {
    const std::string_view before = text.substr(0, consumed);
    const std::size_t last_break = before.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column = last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The reader treats a NUL byte as the end of the input, so on its own it would accept
// a value followed by a NUL and anything after it; such text is refused here, with a
// message in the reader's own form.
std::string trailing_nul_message(std::string_view text, std::size_t nul) {
    return "parse error at " + place(text, nul + 1) +
           ": syntax error while parsing value - invalid character U+0000 (NUL); expected end of input";
}

// Where the first array or object deeper than the nesting limit opens, if one does;
// brackets inside strings do not count. The reader itself has no such limit.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limits::kMaxJsonDepth) {
                return i;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// Accepts every event: the reader then only checks the text, building nothing and using
// no stack per level.
class Validator : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Listens to the reader only for where it stopped: its value errors (a number too large
// for a double) carry no place of their own.
class ErrorPlace final : public Validator {
public:
    std::size_t consumed = 0;

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        consumed = position;
        return false;
    }
};

// Whether `text` is one JSON value by the reader's rules, however deep.
bool is_json(std::string_view text) {
    Validator validator;
    constexpr bool strict = true;
    constexpr bool ignore_comments = false;
    return text.find('\0') == std::string_view::npos &&
           Json::sax_parse(text.begin(), text.end(), &validator, Json::input_format_t::json, strict, ignore_comments);
}

// The reader's message without its internal "[json.exception.parse_error.101] " tag.
std::string reader_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        if (const auto end = what.find("] "); end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
    }
    return std::string(what);
}

}  // namespace

std::string to_compact_json(const Json& value) {
    return write_json(value);
}

Result<Json> parse_json(std::string_view text) {
    constexpr bool allow_exceptions = true;
    constexpr bool ignore_comments = false;
    if (const auto deep = too_deep_at(text); deep && is_json(text)) {
        return fail("parse error at " + place(text, *deep + 1) + ": nested more than " +
                    std::to_string(limits::kMaxJsonDepth) + " levels deep");
    }
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), nullptr, allow_exceptions, ignore_comments);
    } catch (const Json::out_of_range& error) {
        ErrorPlace where;
        Json::sax_parse(text.begin(), text.end(), &where, Json::input_format_t::json, true, ignore_comments);
        return fail("parse error at " + place(text, where.consumed) + ": " + reader_message(error.what()));
    } catch (const Json::exception& error) {
        return fail(reader_message(error.what()));
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return fail(trailing_nul_message(text, nul));
    }
    return value;
}

bool json_too_deep(std::string_view text) {
    return too_deep_at(text) && is_json(text);
}

}  // namespace tolvex
