/*
 * Turns the actions of several command groups into requests to the service, each described by one
 * row of a fixed table. A dispatch function picks the alternative that an action holds, lists the
 * values for the path and the body, and hands them to call(). That function finds the row, fills
 * the path, builds a JSON object when the row names body members, and passes the result to the
 * client. Values meet their slots and members by position alone, so the lists must follow the
 * order of the row.
 */
#include "commands/generated.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "util/limits.hpp"
#include "util/overloaded.hpp"
#include "util/percent.hpp"

namespace tolvex {

namespace {

// The generic calls, one per endpoint and method.
enum class Call {
    KvGet,
    KvPut,
    QueuePush,
    QueuePop,
    RolesList,
    RolesCreate,
    RolesUpdate,
    RolesDelete,
    AccessKeysList,
    AccessKeysCreate,
    AccessKeysUpdate,
    AccessKeysRevoke,
    TelegramPairCode,
    ToolsJwtDecode,
    ToolsHash,
    ToolsCertInspect,
    ToolsIpCidr,
    AuthInvite,
    AuthWhoami,
};

// A row has to agree with its caller on the number and order of path values and body members. Two
// values swapped would go out under each other's names without an error.
struct Endpoint {
    Call call;
    Method method;
    std::string_view path;               // each "{}" takes one path value, in order
    std::vector<std::string_view> body;  // the JSON body's members; none means no body
};

// Built on the first call and shared by later ones. Rows may stand in any order, since call()
// compares the tag, but each Call needs one: the lookup result is used without a test.
const std::vector<Endpoint>& endpoints() {
    static const std::vector<Endpoint> table = {
        {Call::KvGet, Method::Get, "/kv/{}/{}", {}},
        {Call::KvPut, Method::Put, "/kv/{}/{}", {"value"}},
        {Call::QueuePush, Method::Post, "/queue/{}/push/{}", {"value"}},
        {Call::QueuePop, Method::Post, "/queue/{}/pop/{}", {}},
        {Call::RolesList, Method::Get, "/admin/roles", {}},
        {Call::RolesCreate, Method::Post, "/admin/roles", {"name", "scope_expressions"}},
        {Call::RolesUpdate, Method::Put, "/admin/roles/{}", {"name", "scope_expressions"}},
        {Call::RolesDelete, Method::Delete, "/admin/roles/{}", {}},
        {Call::AccessKeysList, Method::Get, "/admin/access-keys", {}},
        {Call::AccessKeysCreate, Method::Post, "/admin/access-keys", {"expiry", "label", "mailbox_label", "role_ids"}},
        {Call::AccessKeysUpdate, Method::Put, "/admin/access-keys/{}", {"expiry", "mailbox_label", "role_ids"}},
        {Call::AccessKeysRevoke, Method::Post, "/admin/access-keys/{}/revoke", {}},
        {Call::TelegramPairCode, Method::Post, "/telegram/pair-code", {}},
        {Call::ToolsJwtDecode, Method::Post, "/tools/jwt-decode", {"token"}},
        {Call::ToolsHash, Method::Post, "/tools/hash", {"algorithm", "input"}},
        {Call::ToolsCertInspect, Method::Post, "/tools/cert-inspect", {"pem"}},
        {Call::ToolsIpCidr, Method::Post, "/tools/ip-cidr", {"cidr", "ip"}},
        {Call::AuthInvite, Method::Post, "/auth/invite", {"email"}},
        {Call::AuthWhoami, Method::Get, "/auth/whoami", {}},
    };
    return table;
}

// A value placed into a request path, with the name it is called by in messages.
struct PathValue {
    const char* name;
    // Held by reference, so the string must live until the path is filled; callers pass strings
    // owned by the action or by their own caller.
    const std::string& value;
};

// Fills the path template, each value percent-encoded as one segment. Values that a
// URL parser would fold away as a dot segment ("", ".", "..", even encoded) are
// refused: they would send the request to another endpoint.
Result<std::string> fill_path(std::string_view path, const std::vector<PathValue>& values) {
    std::string out;
    // Index of the value for the next `{}`: with the values `a` and `x/y`, `/kv/{}/{}` becomes
    // `/kv/a/x%2Fy`.
    std::size_t next = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path.compare(i, 2, "{}") != 0) {
            out += path[i];
            continue;
        }
        // at() throws when the template has more slots than values; surplus values are ignored.
        const PathValue& value = values.at(next++);
        if (value.value.empty() || value.value == "." || value.value == "..") {
            return fail(std::string("the ") + value.name +
                        " cannot be empty, \".\" or \"..\": the request path "
                        "would name another endpoint");
        }
        out += percent_encode_segment(value.value);
        // Steps over `{` here, and the loop's own increment steps over `}`.
        ++i;
    }
    return out;
}

Result<JsonDocument> call(const Client& client, Call which, const std::string& token,
                          const std::vector<PathValue>& path_values, std::vector<Json> body_values) {
    const Endpoint* endpoint = nullptr;
    for (const Endpoint& e : endpoints()) {
        if (e.call == which) {
            endpoint = &e;
        }
    }
    // The path is settled first, so that a refused value ends the call before a body is built or
    // anything is sent.
    auto path = fill_path(endpoint->path, path_values);
    if (!path) {
        return unexpected(std::move(path.error()));
    }
    std::optional<Json> body;
    if (!endpoint->body.empty()) {
        body = Json::object();
        // Names and values are paired by index: updating a role with `ops` and null gives
        // {"name":"ops","scope_expressions":null}. Too few values make at() throw, and surplus
        // ones are dropped.
        for (std::size_t i = 0; i < endpoint->body.size(); ++i) {
            (*body)[std::string(endpoint->body[i])] = std::move(body_values.at(i));
        }
    }
    // Rows without members pass a null pointer rather than an empty object; otherwise the pointer
    // is into the local `body`, which lives until the client returns.
    return client.call(endpoint->method, *path, token, body ? &*body : nullptr);
}

// An absent value becomes an explicit null, which keeps the number of values equal to the row's
// members; an empty string stays an empty string.
Json or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json or_null(const std::optional<std::vector<std::string>>& values) {
    return values ? Json(*values) : Json(nullptr);
}

}  // namespace

Result<Json> parse_value_arg(std::string_view text) {
    // Depth is tested before parsing because a failed parse below falls back to plain text. Text
    // nested too deep is to end in an error, not to go out as a string.
    if (json_too_deep(text)) {
        return fail("the value is nested more than " + std::to_string(limits::kMaxJsonDepth) +
                    " levels deep, too deep to send");
    }
    auto value = parse_json(text);
    return value ? std::move(*value) : Json(std::string(text));
}

Result<JsonDocument> dispatch_kv(const Client& client, const std::string& token, const std::string& slug,
                                 const KvAction& action) {
    return std::visit(
        Overloaded{
            [&](const KvAction::Get& a) {
                // The slug fills the first slot and the key the second; the names choose no slot
                // and serve only the message about a refused value.
                return call(client, Call::KvGet, token, {{"slug", slug}, {"key", a.key}}, {});
            },
            [&](const KvAction::Put& a) -> Result<JsonDocument> {
                auto value = parse_value_arg(a.value);
                if (!value) {
                    return unexpected(std::move(value.error()));
                }
                return call(client, Call::KvPut, token, {{"slug", slug}, {"key", a.key}}, {std::move(*value)});
            },
        },
        action.value);
}

Result<JsonDocument> dispatch_queue(const Client& client, const std::string& token, const std::string& slug,
                                    const QueueAction& action) {
    return std::visit(Overloaded{
                          [&](const QueueAction::Push& a) -> Result<JsonDocument> {
                              // std::visit needs the same return type from each lambda, so the one
                              // that can also return a parse error spells it out.
                              auto value = parse_value_arg(a.value);
                              if (!value) {
                                  return unexpected(std::move(value.error()));
                              }
                              return call(client, Call::QueuePush, token, {{"slug", slug}, {"queue name", a.name}},
                                          {std::move(*value)});
                          },
                          [&](const QueueAction::Pop& a) {
                              return call(client, Call::QueuePop, token, {{"slug", slug}, {"queue name", a.name}}, {});
                          },
                      },
                      action.value);
}

Result<JsonDocument> dispatch_roles(const Client& client, const std::string& token, const RolesAction& action) {
    return std::visit(Overloaded{
                          [&](const RolesAction::List&) { return call(client, Call::RolesList, token, {}, {}); },
                          [&](const RolesAction::Create& a) {
                              return call(client, Call::RolesCreate, token, {}, {a.name, a.scope_expressions});
                          },
                          [&](const RolesAction::Update& a) {
                              // An id goes into the path, not the body, and a field left out is
                              // sent as null.
                              return call(client, Call::RolesUpdate, token, {{"id", a.id}},
                                          {or_null(a.name), or_null(a.scope_expressions)});
                          },
                          [&](const RolesAction::Delete& a) {
                              return call(client, Call::RolesDelete, token, {{"id", a.id}}, {});
                          },
                      },
                      action.value);
}

Result<JsonDocument> dispatch_access_keys(const Client& client, const std::string& token,
                                          const AccessKeysAction& action) {
    return std::visit(
        Overloaded{
            [&](const AccessKeysAction::List&) { return call(client, Call::AccessKeysList, token, {}, {}); },
            [&](const AccessKeysAction::Create& a) {
                return call(client, Call::AccessKeysCreate, token, {},
                            {or_null(a.expiry), a.label, a.mailbox_label, a.role_ids});
            },
            [&](const AccessKeysAction::Update& a) {
                // The row for updates has no `label`, so three values are passed here where
                // creating a key passes four.
                return call(client, Call::AccessKeysUpdate, token, {{"id", a.id}},
                            {or_null(a.expiry), or_null(a.mailbox_label), or_null(a.role_ids)});
            },
            [&](const AccessKeysAction::Revoke& a) {
                return call(client, Call::AccessKeysRevoke, token, {{"id", a.id}}, {});
            },
        },
        action.value);
}

Result<JsonDocument> dispatch_telegram(const Client& client, const std::string& token, const TelegramAction& action) {
    // With a lambda for each alternative and no catch-all, an alternative added to the action
    // fails to compile until it is handled here.
    return std::visit(
        Overloaded{
            [&](const TelegramAction::PairCode&) { return call(client, Call::TelegramPairCode, token, {}, {}); },
        },
        action.value);
}

// `token` is the credential of the request, whereas `a.token` is the one to decode and travels in
// the body.
Result<JsonDocument> dispatch_tools(const Client& client, const std::string& token, const ToolsAction& action) {
    return std::visit(
        Overloaded{
            [&](const ToolsAction::JwtDecode& a) { return call(client, Call::ToolsJwtDecode, token, {}, {a.token}); },
            [&](const ToolsAction::Hash& a) {
                return call(client, Call::ToolsHash, token, {}, {a.algorithm, a.input});
            },
            [&](const ToolsAction::CertInspect& a) { return call(client, Call::ToolsCertInspect, token, {}, {a.pem}); },
            [&](const ToolsAction::IpCidr& a) {
                return call(client, Call::ToolsIpCidr, token, {}, {a.cidr, or_null(a.ip)});
            },
        },
        action.value);
}

// The email goes out as typed, without parse_value_arg, so even `42` would stay a string.
Result<JsonDocument> call_post_auth_invite(const Client& client, const std::string& token, const std::string& email) {
    return call(client, Call::AuthInvite, token, {}, {email});
}

Result<JsonDocument> call_get_auth_whoami(const Client& client, const std::string& token) {
    return call(client, Call::AuthWhoami, token, {}, {});
}

}  // namespace tolvex
