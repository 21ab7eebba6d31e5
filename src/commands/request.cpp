#include "commands/request.hpp"

#include <optional>
#include <utility>

#include "url/percent.hpp"
#include "util/limits.hpp"

namespace tolvex {

namespace {

// Fills the row's path, each value percent-encoded as one segment. Values that a URL parser
// would fold away as a dot segment ("", ".", "..", even encoded) are refused: they would send
// the request to another endpoint.
Result<std::string> fill_path(const Command& command, const std::string& slug) {
    std::string out;
    std::optional<Error> refused;
    walk_path(
        command.row->endpoint.path,
        [&](std::string_view text) {
            out += text;
            return true;
        },
        [&](std::string_view slot) {
            const bool is_slug = slot == "slug";
            const std::string value = is_slug ? slug : command.one(slot).value_or("");
            if (value.empty() || value == "." || value == "..") {
                const std::string_view noun = is_slug ? slot : command.row->find(slot)->name();
                refused = Error("the " + std::string(noun) +
                                " cannot be empty, \".\" or \"..\": the request path would name another endpoint");
                return false;
            }
            out += percent_encode_segment(value);
            return true;
        });
    if (refused) {
        return unexpected(std::move(*refused));
    }
    return out;
}

// The value of one body member, from the argument it is bound to.
Result<Json> member_value(const Command& command, const BodyMember& member) {
    switch (member.value) {
        case BodyValue::Text:
            return Json(command.one(member.arg).value_or(""));
        case BodyValue::Parsed:
            return parse_value_arg(command.one(member.arg).value_or(""));
        case BodyValue::TextOrNull: {
            const auto text = command.one(member.arg);
            return text ? Json(*text) : Json(nullptr);
        }
        case BodyValue::List:
            return Json(command.many(member.arg).value_or(std::vector<std::string>{}));
        case BodyValue::ListOrNull: {
            const auto list = command.many(member.arg);
            return list ? Json(*list) : Json(nullptr);
        }
    }
    return Json(nullptr);
}

}  // namespace

Result<Json> parse_value_arg(std::string_view text) {
    if (json_too_deep(text)) {
        return fail("the value is nested more than " + std::to_string(limits::kMaxJsonDepth) +
                    " levels deep, too deep to send");
    }
    auto value = parse_json(text);
    return value ? std::move(*value) : Json(std::string(text));
}

Result<CheckedJson> send_request(const Client& client, const Command& command, const std::string& credential,
                                 const std::string& slug) {
    const CommandRow& row = *command.row;
    // The body comes first: a value too deep to send is refused before anything else is looked at.
    std::optional<Json> body;
    if (!row.members().empty()) {
        body = Json::object();
        for (const BodyMember& member : row.members()) {
            TRY_ASSIGN(Json value, member_value(command, member));
            (*body)[std::string(member.arg)] = std::move(value);
        }
    }
    TRY_ASSIGN(const std::string path, fill_path(command, slug));
    return client.call(row.endpoint.method, path, credential, body ? &*body : nullptr);
}

}  // namespace tolvex
