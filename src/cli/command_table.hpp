#pragma once

// Every command of tolvex, declared once: one row per command the user can run, with its
// words, arguments and help, the sign-in it needs, and either the request it sends or the
// handler that runs it. The command tree (and with it the help, the completion scripts and
// the manual page), the parsed records, dispatch and the requests all read this table, and
// command_table.cpp checks at compile time that every row is whole.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "service/service.hpp"

namespace tolvex {

// What the saved sign-in must hold before a command runs.
enum class LoginLevel {
    None,               // nothing: a request carries an empty bearer, never the saved credential
    Credential,         // the saved credential
    CredentialAndSlug,  // the credential and the account's namespace slug, the path's {slug}
};

// What runs a command: the request its row describes, or a handler of its own.
enum class Handler { Request, Login, Logout, DeviceLogin, Profiles, Stats, Completions, Exit };

enum class ArgKind {
    Positional,
    Option,          // --name VALUE, at most once
    RepeatedOption,  // --name VALUE, any number of times
};

// One argument of a command; its id names it in the tree, in paths and in bodies.
struct ArgDecl {
    std::string_view id{};
    ArgKind kind = ArgKind::Positional;
    bool required = false;
    // A word that begins with a hyphen is taken as the value rather than as an option.
    bool hyphen_values = false;
    const char* default_value = nullptr;
    std::string_view help{};
    // What messages call the argument, when its id would not say it ("queue name").
    std::string_view noun{};
    std::span<const std::string_view> choices{};

    constexpr ArgDecl needed() const {
        ArgDecl copy = *this;
        copy.required = true;
        return copy;
    }
    constexpr ArgDecl hyphens() const {
        ArgDecl copy = *this;
        copy.hyphen_values = true;
        return copy;
    }
    constexpr ArgDecl defaults_to(const char* value) const {
        ArgDecl copy = *this;
        copy.default_value = value;
        return copy;
    }
    constexpr ArgDecl described(std::string_view text) const {
        ArgDecl copy = *this;
        copy.help = text;
        return copy;
    }
    constexpr ArgDecl called(std::string_view text) const {
        ArgDecl copy = *this;
        copy.noun = text;
        return copy;
    }
    constexpr ArgDecl one_of(std::span<const std::string_view> values) const {
        ArgDecl copy = *this;
        copy.choices = values;
        return copy;
    }
    // The name messages use for the argument.
    constexpr std::string_view name() const { return noun.empty() ? id : noun; }
};

constexpr ArgDecl positional(std::string_view id) {
    return ArgDecl{.id = id, .kind = ArgKind::Positional};
}
constexpr ArgDecl option(std::string_view id) {
    return ArgDecl{.id = id, .kind = ArgKind::Option};
}
constexpr ArgDecl repeated_option(std::string_view id) {
    return ArgDecl{.id = id, .kind = ArgKind::RepeatedOption};
}

// How an argument becomes a member of a request's JSON body, named by the argument's id.
enum class BodyValue {
    Text,        // the text, as a JSON string
    Parsed,      // the JSON value the text spells, else the text itself (see parse_value_arg)
    TextOrNull,  // the text, or null when the option was not given
    List,        // every value given, [] when none was
    ListOrNull,  // every value given, or null when the option was not given
};

struct BodyMember {
    std::string_view arg{};
    BodyValue value = BodyValue::Text;
};

inline constexpr std::size_t kMaxRowArgs = 4;

// One command the user can run.
struct CommandRow {
    std::string_view group{};  // the group's word, or "" at the top level
    std::string_view name{};
    std::string_view about{};
    std::array<ArgDecl, kMaxRowArgs> args{};  // in the order the help lists them
    LoginLevel login = LoginLevel::None;
    Handler handler = Handler::Request;
    // For a request: its method and path; each "{id}" in the path takes the argument of that
    // id as one percent-encoded segment, and "{slug}" the saved namespace slug.
    Endpoint endpoint{};
    std::array<BodyMember, kMaxRowArgs> body{};  // none: the request has no body

    // The declared arguments (the array's first empty id ends them).
    constexpr std::span<const ArgDecl> arguments() const {
        std::size_t n = 0;
        while (n < args.size() && !args[n].id.empty()) {
            ++n;
        }
        return {args.data(), n};
    }
    constexpr std::span<const BodyMember> members() const {
        std::size_t n = 0;
        while (n < body.size() && !body[n].arg.empty()) {
            ++n;
        }
        return {body.data(), n};
    }
    // The position of the argument declared as `id`, or args.size() when there is none. (The
    // compile-time checks use positions: a sanitizer build cannot compare pointers there.)
    constexpr std::size_t index_of(std::string_view id) const {
        const std::size_t count = arguments().size();
        for (std::size_t i = 0; i < count; ++i) {
            if (args[i].id == id) {
                return i;
            }
        }
        return args.size();
    }
    // The argument declared as `id`, or null.
    const ArgDecl* find(std::string_view id) const {
        const std::size_t at = index_of(id);
        return at < args.size() ? &args[at] : nullptr;
    }
};

// Walks an endpoint's path, calling `text` with each stretch of literal text and `slot` with
// the name of each "{name}"; false when a brace is unpaired, a name is not [a-z_]+, or a
// callback returns false.
template <class Text, class Slot>
constexpr bool walk_path(std::string_view path, Text text, Slot slot) {
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t open = path.find_first_of("{}", start);
        if (open == std::string_view::npos) {
            return text(path.substr(start));
        }
        if (path[open] == '}' || (open > start && !text(path.substr(start, open - start)))) {
            return false;
        }
        const std::size_t close = path.find('}', open);
        if (close == std::string_view::npos || close == open + 1) {
            return false;
        }
        const std::string_view name = path.substr(open + 1, close - open - 1);
        for (char c : name) {
            if (!((c >= 'a' && c <= 'z') || c == '_')) {
                return false;
            }
        }
        if (!slot(name)) {
            return false;
        }
        start = close + 1;
    }
    return true;
}

// A group of commands, such as `kv`, with the text its help shows.
struct CommandGroup {
    std::string_view name;
    std::string_view about;
};

// The shells that `completions` writes scripts for, in the order the help lists them.
inline constexpr std::string_view kShellNames[] = {"bash", "elvish", "fish", "powershell", "zsh"};

inline constexpr CommandGroup kCommandGroups[] = {
    {"auth", "Authenticate this machine and save credentials to ~/.config/tolvex/config.toml"},
    {"kv", "Key/value store operations"},
    {"queue", "Queue push/pop operations"},
    {"roles", "Role management (admin owner_key only)"},
    {"access-keys", "Access-key management (admin owner_key only)"},
    {"telegram", "Telegram bot pairing"},
    {"tools", "Stateless utility tools (no login required)"},
};

// The commands in the order the help lists them; a group stands where its first row does.
inline constexpr CommandRow kCommandTable[] = {
    {.group = "auth",
     .name = "login",
     .about = "Request a magic sign-in link for an email and redeem it",
     .args = {positional("email").described("Email to sign in with. Prompted for interactively if omitted")},
     .handler = Handler::Login},
    {.group = "auth",
     .name = "logout",
     .about = "Forget the saved credential (does not revoke it server-side)",
     .handler = Handler::Logout},
    {.group = "auth",
     .name = "whoami",
     .about = "Show the account_id and role for the currently logged-in owner_key",
     .login = LoginLevel::Credential,
     .endpoint = endpoints::kWhoami},
    {.group = "auth",
     .name = "invite",
     .about = "Invite another email to this account (admin owner_key only)",
     .args = {positional("email").needed()},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/auth/invite"},
     .body = {{{"email"}}}},
    {.group = "auth",
     .name = "device-login",
     .about = "Sign in via device code (RFC 8628 shape) — for a machine with no browser of its own, or signing in "
              "as a scoped access_key a human approves elsewhere. Prints a user_code + verification URL, then polls "
              "until approved/denied/expired",
     .handler = Handler::DeviceLogin},

    {.group = "kv",
     .name = "get",
     .args = {positional("key").needed()},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Get, "/kv/{slug}/{key}"}},
    {.group = "kv",
     .name = "put",
     .args = {positional("key").needed(), positional("value").needed()},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Put, "/kv/{slug}/{key}"},
     .body = {{{"value", BodyValue::Parsed}}}},

    {.group = "queue",
     .name = "push",
     .args = {positional("name").needed().called("queue name"), positional("value").needed()},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Post, "/queue/{slug}/push/{name}"},
     .body = {{{"value", BodyValue::Parsed}}}},
    {.group = "queue",
     .name = "pop",
     .args = {positional("name").needed().called("queue name")},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Post, "/queue/{slug}/pop/{name}"}},

    {.group = "roles", .name = "list", .login = LoginLevel::Credential, .endpoint = {Method::Get, "/admin/roles"}},
    {.group = "roles",
     .name = "create",
     .args = {positional("name").needed().hyphens(), repeated_option("scope_expressions")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/roles"},
     .body = {{{"name"}, {"scope_expressions", BodyValue::List}}}},
    {.group = "roles",
     .name = "update",
     .args = {positional("id").needed(), option("name"), repeated_option("scope_expressions")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Put, "/admin/roles/{id}"},
     .body = {{{"name", BodyValue::TextOrNull}, {"scope_expressions", BodyValue::ListOrNull}}}},
    {.group = "roles",
     .name = "delete",
     .args = {positional("id").needed()},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Delete, "/admin/roles/{id}"}},

    {.group = "access-keys",
     .name = "list",
     .login = LoginLevel::Credential,
     .endpoint = {Method::Get, "/admin/access-keys"}},
    {.group = "access-keys",
     .name = "create",
     .args = {option("expiry"), positional("label").needed().hyphens(), option("mailbox_label").defaults_to(""),
              repeated_option("role_ids")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/access-keys"},
     .body = {{{"expiry", BodyValue::TextOrNull}, {"label"}, {"mailbox_label"}, {"role_ids", BodyValue::List}}}},
    {.group = "access-keys",
     .name = "update",
     .args = {positional("id").needed(), option("expiry"), option("mailbox_label"), repeated_option("role_ids")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Put, "/admin/access-keys/{id}"},
     .body = {{{"expiry", BodyValue::TextOrNull},
               {"mailbox_label", BodyValue::TextOrNull},
               {"role_ids", BodyValue::ListOrNull}}}},
    {.group = "access-keys",
     .name = "revoke",
     .args = {positional("id").needed()},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/access-keys/{id}/revoke"}},

    {.group = "telegram",
     .name = "pair-code",
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/telegram/pair-code"}},

    {.group = "tools",
     .name = "jwt-decode",
     .args = {positional("token").needed().hyphens()},
     .endpoint = {Method::Post, "/tools/jwt-decode"},
     .body = {{{"token"}}}},
    {.group = "tools",
     .name = "hash",
     .args = {option("algorithm").defaults_to("sha256"), positional("input").needed().hyphens()},
     .endpoint = {Method::Post, "/tools/hash"},
     .body = {{{"algorithm"}, {"input"}}}},
    {.group = "tools",
     .name = "cert-inspect",
     .args = {positional("pem").needed().hyphens()},
     .endpoint = {Method::Post, "/tools/cert-inspect"},
     .body = {{{"pem"}}}},
    {.group = "tools",
     .name = "ip-cidr",
     .args = {positional("cidr").needed().hyphens(), option("ip")},
     .endpoint = {Method::Post, "/tools/ip-cidr"},
     .body = {{{"cidr"}, {"ip", BodyValue::TextOrNull}}}},

    {.name = "profiles",
     .about = "List the account profile(s) linked to this login",
     .login = LoginLevel::Credential,
     .handler = Handler::Profiles},
    {.name = "stats",
     .about = "Show usage stats for the authenticated account",
     .login = LoginLevel::Credential,
     .handler = Handler::Stats},
    {.name = "completions",
     .about = "Print a shell completion script for the given shell",
     .args = {positional("shell").needed().one_of(kShellNames)},
     .handler = Handler::Completions},
    {.name = "exit", .about = "Exit the interactive REPL (also: `quit`, Ctrl+D)", .handler = Handler::Exit},
};

// The row of `group name` (`name` alone at the top level), or null.
const CommandRow* find_command(std::string_view group, std::string_view name);

}  // namespace tolvex
