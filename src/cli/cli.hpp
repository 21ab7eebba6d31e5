#pragma once

// tolvex's command line: the one declaration of every command, and the records
// that a parsed line becomes.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include "util/expected.hpp"

#include "cli_engine/parser.hpp"
#include "cli_engine/tree.hpp"
#include "service/service.hpp"

namespace tolvex {

// The program's version, as --version prints it.
inline constexpr const char* kVersion = "0.1.0";

// The shells that `completions` writes scripts for, in the order the help lists them.
enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

struct AuthAction {
    struct Login {
        std::optional<std::string> email;
        bool operator==(const Login&) const = default;
    };
    struct Logout {
        bool operator==(const Logout&) const = default;
    };
    struct Whoami {
        bool operator==(const Whoami&) const = default;
    };
    struct Invite {
        std::string email;
        bool operator==(const Invite&) const = default;
    };
    struct DeviceLogin {
        bool operator==(const DeviceLogin&) const = default;
    };
    std::variant<Login, Logout, Whoami, Invite, DeviceLogin> value;
    bool operator==(const AuthAction&) const = default;
};

struct KvAction {
    struct Get {
        std::string key;
        bool operator==(const Get&) const = default;
    };
    struct Put {
        std::string key;
        std::string value;
        bool operator==(const Put&) const = default;
    };
    std::variant<Get, Put> value;
    bool operator==(const KvAction&) const = default;
};

struct QueueAction {
    struct Push {
        std::string name;
        std::string value;
        bool operator==(const Push&) const = default;
    };
    struct Pop {
        std::string name;
        bool operator==(const Pop&) const = default;
    };
    std::variant<Push, Pop> value;
    bool operator==(const QueueAction&) const = default;
};

struct RolesAction {
    struct List {
        bool operator==(const List&) const = default;
    };
    struct Create {
        std::string name;
        std::vector<std::string> scope_expressions;  // empty when never given
        bool operator==(const Create&) const = default;
    };
    struct Update {
        std::string id;
        std::optional<std::string> name;
        // Absent means "leave unchanged", unlike an empty list.
        std::optional<std::vector<std::string>> scope_expressions;
        bool operator==(const Update&) const = default;
    };
    struct Delete {
        std::string id;
        bool operator==(const Delete&) const = default;
    };
    std::variant<List, Create, Update, Delete> value;
    bool operator==(const RolesAction&) const = default;
};

struct AccessKeysAction {
    struct List {
        bool operator==(const List&) const = default;
    };
    struct Create {
        std::optional<std::string> expiry;
        std::string label;
        std::string mailbox_label;
        std::vector<std::string> role_ids;  // empty when never given
        bool operator==(const Create&) const = default;
    };
    struct Update {
        std::string id;
        std::optional<std::string> expiry;
        std::optional<std::string> mailbox_label;
        // Absent means "leave unchanged", unlike an empty list.
        std::optional<std::vector<std::string>> role_ids;
        bool operator==(const Update&) const = default;
    };
    struct Revoke {
        std::string id;
        bool operator==(const Revoke&) const = default;
    };
    std::variant<List, Create, Update, Revoke> value;
    bool operator==(const AccessKeysAction&) const = default;
};

struct TelegramAction {
    struct PairCode {
        bool operator==(const PairCode&) const = default;
    };
    std::variant<PairCode> value;
    bool operator==(const TelegramAction&) const = default;
};

struct ToolsAction {
    struct JwtDecode {
        std::string token;
        bool operator==(const JwtDecode&) const = default;
    };
    struct Hash {
        std::string algorithm;
        std::string input;
        bool operator==(const Hash&) const = default;
    };
    struct CertInspect {
        std::string pem;
        bool operator==(const CertInspect&) const = default;
    };
    struct IpCidr {
        std::string cidr;
        std::optional<std::string> ip;
        bool operator==(const IpCidr&) const = default;
    };
    std::variant<JwtDecode, Hash, CertInspect, IpCidr> value;
    bool operator==(const ToolsAction&) const = default;
};

// One top-level command with everything its line gave.
struct Command {
    struct Auth {
        AuthAction action;
        bool operator==(const Auth&) const = default;
    };
    struct Kv {
        KvAction action;
        bool operator==(const Kv&) const = default;
    };
    struct Queue {
        QueueAction action;
        bool operator==(const Queue&) const = default;
    };
    struct Roles {
        RolesAction action;
        bool operator==(const Roles&) const = default;
    };
    struct AccessKeys {
        AccessKeysAction action;
        bool operator==(const AccessKeys&) const = default;
    };
    struct Telegram {
        TelegramAction action;
        bool operator==(const Telegram&) const = default;
    };
    struct Tools {
        ToolsAction action;
        bool operator==(const Tools&) const = default;
    };
    struct Profiles {
        bool operator==(const Profiles&) const = default;
    };
    struct Stats {
        bool operator==(const Stats&) const = default;
    };
    struct Completions {
        Shell shell;
        bool operator==(const Completions&) const = default;
    };
    struct Exit {
        bool operator==(const Exit&) const = default;
    };
    std::variant<Auth, Kv, Queue, Roles, AccessKeys, Telegram, Tools, Profiles, Stats, Completions, Exit> value;
    bool operator==(const Command&) const = default;
};

// A parsed command line.
struct Cli {
    std::optional<std::string> api_url;
    // Absent when no subcommand was given, which selects the interactive prompt.
    std::optional<Command> command;
    bool operator==(const Cli&) const = default;

    // The command tree, built fresh on each call. (It cannot share the name
    // `command` with the field above.)
    static tree::CommandSpec command_tree();

    // Parses the process arguments. Prints help or the version and exits 0, or
    // prints a usage error on standard error and exits 2; a text that cannot be
    // written is reported as a one-shot error, with status 1.
    static Cli parse(int argc, char** argv);

    // Parses `words`, the first being the program name, and never exits: help,
    // version and usage errors come back with their rendered text.
    static expected<Cli, tree::ParseError> parse_words(std::span<const std::string> words);
};

}  // namespace tolvex
