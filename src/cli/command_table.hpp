#pragma once

// Every command of tolvex, declared once: one row per command the user can run, with its
// words, arguments and help, what the manual page says of it and of each argument, the sign-in
// it needs, and either the request it sends or the handler that runs it. The command tree (and
// with it the help, the completion scripts and the manual page), the parsed records, dispatch
// and the requests all read this table, and command_table.cpp checks at compile time that
// every row is whole.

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
    // What the manual page says the argument is: its meaning, its form, what leaving it out
    // does. Help never shows it: its texts stay as they are.
    std::string_view meaning{};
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
    constexpr ArgDecl means(std::string_view text) const {
        ArgDecl copy = *this;
        copy.meaning = text;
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
    // What the manual page says the command does, in place of the about text, which help shows.
    std::string_view manual{};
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
     .manual = "Signs in by e-mail: the service mails a sign-in link to EMAIL, and the link (or its token) typed "
               "at the prompt that follows is redeemed for the account profiles the address may use, which are "
               "saved in config.toml. See SIGNING IN.",
     .args = {positional("email")
                  .described("Email to sign in with. Prompted for interactively if omitted")
                  .means("The address to mail the sign-in link to, sent as typed. Without it, the program asks "
                         "for it (Email:).")},
     .handler = Handler::Login},
    {.group = "auth",
     .name = "logout",
     .about = "Forget the saved credential (does not revoke it server-side)",
     .manual = "Forgets the saved credential and the recorded profiles by emptying config.toml (made if missing). "
               "Nothing is sent: the service still accepts the credential.",
     .handler = Handler::Logout},
    {.group = "auth",
     .name = "whoami",
     .about = "Show the account_id and role for the currently logged-in owner_key",
     .manual = "Asks the service whom the saved credential belongs to, and prints its answer as JSON, such as the "
               "account_id and role.",
     .login = LoginLevel::Credential,
     .endpoint = endpoints::kWhoami},
    {.group = "auth",
     .name = "invite",
     .about = "Invite another email to this account (admin owner_key only)",
     .manual = "Has the service invite EMAIL to the signed-in account, and prints its answer. The service "
               "accepts this from an administrator's credential only.",
     .args = {positional("email").needed().means("The address to invite, sent as typed.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/auth/invite"},
     .body = {{{"email"}}}},
    {.group = "auth",
     .name = "device-login",
     .about = "Sign in via device code (RFC 8628 shape) — for a machine with no browser of its own, or signing in "
              "as a scoped access_key a human approves elsewhere. Prints a user_code + verification URL, then polls "
              "until approved/denied/expired",
     .manual = "Signs in by a device code that a person approves on another device, and saves the credential "
               "in config.toml: for a machine without a browser or mailbox, or to sign in with a scoped access "
               "key. See SIGNING IN.",
     .handler = Handler::DeviceLogin},

    {.group = "kv",
     .name = "get",
     .manual = "Asks the service for the value stored under KEY in the account's namespace, and prints its "
               "answer as JSON.",
     .args = {positional("key").needed().means(
         "The key, any text. It is sent as one part of the request's path, percent-encoded, so a / or ? is "
         "part of the key.")},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Get, "/kv/{slug}/{key}"}},
    {.group = "kv",
     .name = "put",
     .manual = "Stores VALUE under KEY in the account's namespace, in place of any value there, and prints the "
               "service's answer.",
     .args = {positional("key").needed().means("The key, any text, as for kv get."),
              positional("value").needed().means(
                  "The value: the JSON value the text spells, otherwise the text as a string (see VALUES).")},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Put, "/kv/{slug}/{key}"},
     .body = {{{"value", BodyValue::Parsed}}}},

    {.group = "queue",
     .name = "push",
     .manual = "Pushes VALUE onto the queue NAME in the account's namespace, and prints the service's answer.",
     .args = {positional("name")
                  .needed()
                  .called("queue name")
                  .means("The queue's name, any text, sent percent-encoded as a key is."),
              positional("value").needed().means(
                  "The value: the JSON value the text spells, otherwise the text as a string (see VALUES).")},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Post, "/queue/{slug}/push/{name}"},
     .body = {{{"value", BodyValue::Parsed}}}},
    {.group = "queue",
     .name = "pop",
     .manual = "Pops a value off the queue NAME in the account's namespace, and prints the service's answer. "
               "What an empty queue gives is the service's to say.",
     .args = {positional("name").needed().called("queue name").means("The queue's name, as for queue push.")},
     .login = LoginLevel::CredentialAndSlug,
     .endpoint = {Method::Post, "/queue/{slug}/pop/{name}"}},

    {.group = "roles",
     .name = "list",
     .manual = "Prints the account's roles as the service lists them.",
     .login = LoginLevel::Credential,
     .endpoint = {Method::Get, "/admin/roles"}},
    {.group = "roles",
     .name = "create",
     .manual = "Creates a role that grants the scope expressions given, and prints the service's answer.",
     .args = {positional("name").needed().hyphens().means("The new role's name, any text."),
              repeated_option("scope_expressions")
                  .means("A scope expression the role grants, in the service's syntax; tolvex sends it as typed "
                         "and reads nothing in it. A comma is part of the value, not a separator. Without the "
                         "option, the role grants none.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/roles"},
     .body = {{{"name"}, {"scope_expressions", BodyValue::List}}}},
    {.group = "roles",
     .name = "update",
     .manual = "Changes the role ID and prints the service's answer. An option given replaces what the role "
               "has; an option left out leaves it as it is, so without options nothing changes.",
     .args = {positional("id").needed().means("The role's id, as roles list shows it."),
              option("name").means("The role's new name."),
              repeated_option("scope_expressions")
                  .means("The role's new scope expressions, in place of all it has, as for roles create. They "
                         "cannot be set to none from here.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Put, "/admin/roles/{id}"},
     .body = {{{"name", BodyValue::TextOrNull}, {"scope_expressions", BodyValue::ListOrNull}}}},
    {.group = "roles",
     .name = "delete",
     .manual = "Deletes the role ID, and prints the service's answer (null when it gives none).",
     .args = {positional("id").needed().means("The role's id, as roles list shows it.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Delete, "/admin/roles/{id}"}},

    {.group = "access-keys",
     .name = "list",
     .manual = "Prints the account's access keys as the service lists them.",
     .login = LoginLevel::Credential,
     .endpoint = {Method::Get, "/admin/access-keys"}},
    {.group = "access-keys",
     .name = "create",
     .manual = "Creates an access key, a credential that can do what its roles allow, and prints the service's "
               "answer. auth device-login can sign a machine in with one.",
     .args = {option("expiry").means(
                  "When the key stops being accepted. tolvex sends the text as typed and checks nothing: its form "
                  "is the service's to define. Without the option, null is sent: the key has no expiry."),
              positional("label").needed().hyphens().means(
                  "The key's label, any text. It is set here only: access-keys update cannot change it."),
              option("mailbox_label").defaults_to("").means("The key's mailbox label, any text."),
              repeated_option("role_ids")
                  .means("The id of a role the key is granted, as roles list shows it; sent as a string even when "
                         "it is digits. Without the option, the key has no role.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/access-keys"},
     .body = {{{"expiry", BodyValue::TextOrNull}, {"label"}, {"mailbox_label"}, {"role_ids", BodyValue::List}}}},
    {.group = "access-keys",
     .name = "update",
     .manual = "Changes the access key ID and prints the service's answer. An option given replaces what the key "
               "has; an option left out leaves it as it is, so without options nothing changes.",
     .args = {positional("id").needed().means("The key's id, as access-keys list shows it."),
              option("expiry").means("The key's new expiry, as for access-keys create."),
              option("mailbox_label").means("The key's new mailbox label."),
              repeated_option("role_ids")
                  .means("The key's new roles, in place of all it has, as for access-keys create. They cannot "
                         "be set to none from here.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Put, "/admin/access-keys/{id}"},
     .body = {{{"expiry", BodyValue::TextOrNull},
               {"mailbox_label", BodyValue::TextOrNull},
               {"role_ids", BodyValue::ListOrNull}}}},
    {.group = "access-keys",
     .name = "revoke",
     .manual = "Revokes the access key ID, so that the service no longer accepts it, and prints the service's "
               "answer (null when it gives none).",
     .args = {positional("id").needed().means("The key's id, as access-keys list shows it.")},
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/admin/access-keys/{id}/revoke"}},

    {.group = "telegram",
     .name = "pair-code",
     .manual = "Asks the service for a code that pairs its Telegram bot with the signed-in account, and prints "
               "the answer.",
     .login = LoginLevel::Credential,
     .endpoint = {Method::Post, "/telegram/pair-code"}},

    {.group = "tools",
     .name = "jwt-decode",
     .manual = "Has the service decode the JSON Web Token TOKEN, and prints its answer.",
     .args = {positional("token").needed().hyphens().means(
         "The token itself in its compact form, three base64url parts joined by dots "
         "(header.payload.signature), sent as typed.")},
     .endpoint = {Method::Post, "/tools/jwt-decode"},
     .body = {{{"token"}}}},
    {.group = "tools",
     .name = "hash",
     .manual = "Has the service hash INPUT with ALGORITHM, and prints its answer.",
     .args = {option("algorithm")
                  .defaults_to("sha256")
                  .means("The name of the hash function, sent as typed: which names it knows is the service's "
                         "to say."),
              positional("input").needed().hyphens().means(
                  "The text to hash, itself: tolvex reads no file. For a file's text give \"$(cat FILE)\", which "
                  "leaves out the line breaks at its end.")},
     .endpoint = {Method::Post, "/tools/hash"},
     .body = {{{"algorithm"}, {"input"}}}},
    {.group = "tools",
     .name = "cert-inspect",
     .manual = "Has the service read the certificate PEM, and prints what it finds. The certificate is given "
               "as its text, not as a file name: tolvex tools cert-inspect \"$(cat cert.pem)\".",
     .args = {positional("pem").needed().hyphens().means(
         "The certificate's text in PEM form, from -----BEGIN CERTIFICATE----- to -----END CERTIFICATE-----, "
         "line breaks included. tolvex reads no file: a file name is sent as text, and the service refuses "
         "it as an invalid certificate.")},
     .endpoint = {Method::Post, "/tools/cert-inspect"},
     .body = {{{"pem"}}}},
    {.group = "tools",
     .name = "ip-cidr",
     .manual = "Has the service read the address block CIDR and, with --ip, tell whether IP lies in it; prints "
               "its answer.",
     .args = {positional("cidr").needed().hyphens().means(
                  "An address block in CIDR notation, an address, a slash and the length of the prefix: "
                  "10.0.0.0/8."),
              option("ip").means("An address to test against the block, such as 10.1.2.3. Without the option, "
                                 "null is sent in its place.")},
     .endpoint = {Method::Post, "/tools/ip-cidr"},
     .body = {{{"cidr"}, {"ip", BodyValue::TextOrNull}}}},

    {.name = "profiles",
     .about = "List the account profile(s) linked to this login",
     .manual = "Lists the account profiles recorded at the last sign-in, * marking the active one, then has the "
               "service confirm the saved credential and prints its account_id and role, or why it could not. "
               "Changes nothing.",
     .login = LoginLevel::Credential,
     .handler = Handler::Profiles},
    {.name = "stats",
     .about = "Show usage stats for the authenticated account",
     .manual = "Prints the signed-in account's usage as the service counts it, a line each: account_id, "
               "kv_count, queue_depth and credits_balance (n/a when the service gives none).",
     .login = LoginLevel::Credential,
     .handler = Handler::Stats},
    {.name = "completions",
     .about = "Print a shell completion script for the given shell",
     .manual = "Prints the script that teaches SHELL to complete tolvex's command line. The package installs "
               "each shell's script where the shell finds it (see FILES); a copy of tolvex installed otherwise "
               "is set up as in EXAMPLES. At the interactive prompt it prints nothing but a refusal.",
     .args = {positional("shell").needed().one_of(kShellNames).means("The shell to print the script for.")},
     .handler = Handler::Completions},
    {.name = "exit",
     .about = "Exit the interactive REPL (also: `quit`, Ctrl+D)",
     .manual = "Ends the interactive session, as quit and Ctrl+D do. Given on the command line, it does nothing.",
     .handler = Handler::Exit},
};

// The row of `group name` (`name` alone at the top level), or null.
const CommandRow* find_command(std::string_view group, std::string_view name);

}  // namespace tolvex
