#pragma once

// The checks every row of a command table must pass, run by the compiler on tolvex's own
// table (command_table.cpp) and by a unit test on rows made wrong on purpose.

#include <cstddef>
#include <span>
#include <string_view>

#include "cli/command_table.hpp"

namespace tolvex {

namespace detail {

// Calls `visit` with the name of every "{name}" slot of `path`; false when the path is malformed.
template <class Visit>
constexpr bool for_each_slot(std::string_view path, Visit visit) {
    return walk_path(
        path, [](std::string_view) { return true; }, visit);
}

constexpr bool uses_in_path(const CommandRow& row, std::string_view id) {
    bool used = false;
    for_each_slot(row.endpoint.path, [&](std::string_view name) {
        used = used || name == id;
        return true;
    });
    return used;
}

constexpr bool uses_in_body(const CommandRow& row, std::string_view id) {
    for (const BodyMember& member : row.members()) {
        if (member.arg == id) {
            return true;
        }
    }
    return false;
}

// Whether an argument of this kind can fill a body member of this form.
constexpr bool fits(const ArgDecl& arg, BodyValue value) {
    const bool always_given = arg.required || arg.default_value != nullptr;
    switch (value) {
        case BodyValue::Text:
            return arg.kind != ArgKind::RepeatedOption && always_given;
        case BodyValue::Parsed:
            return arg.kind == ArgKind::Positional && arg.required;
        case BodyValue::TextOrNull:
            return arg.kind == ArgKind::Option && !always_given;
        case BodyValue::List:
        case BodyValue::ListOrNull:
            return arg.kind == ArgKind::RepeatedOption;
    }
    return false;
}

constexpr bool arguments_are_sound(const CommandRow& row) {
    const auto args = row.arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (std::size_t j = i + 1; j < args.size(); ++j) {
            if (args[i].id == args[j].id) {
                return false;  // two arguments of one id
            }
        }
        if (args[i].id == "slug" || args[i].id == "api_url" || args[i].id == "help" || args[i].id == "version") {
            return false;  // the names the tree or the path already give a meaning
        }
        if (args[i].kind == ArgKind::Positional && args[i].default_value != nullptr) {
            return false;
        }
        if (args[i].meaning.empty()) {
            return false;  // the manual page would name the argument and not say what it is
        }
    }
    // Every slot after the last one the row fills.
    for (std::size_t i = args.size(); i < row.args.size(); ++i) {
        if (!row.args[i].id.empty()) {
            return false;
        }
    }
    return true;
}

constexpr bool request_is_sound(const CommandRow& row) {
    if (row.handler != Handler::Request) {
        // A handler sends what it sends; its row declares no request.
        return row.endpoint.path.empty() && row.members().empty();
    }
    if (!row.endpoint.path.starts_with('/')) {
        return false;
    }
    // Each slot is the slug (for a row that requires one) or a required positional argument.
    const bool slots = for_each_slot(row.endpoint.path, [&](std::string_view name) {
        if (name == "slug") {
            return row.login == LoginLevel::CredentialAndSlug;
        }
        const std::size_t at = row.index_of(name);
        return at < row.args.size() && row.args[at].kind == ArgKind::Positional && row.args[at].required;
    });
    if (!slots) {
        return false;
    }
    if (row.login == LoginLevel::CredentialAndSlug && !uses_in_path(row, "slug")) {
        return false;
    }
    // Each body member names an argument of a form that fits, once.
    const auto members = row.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::size_t at = row.index_of(members[i].arg);
        if (at == row.args.size() || !fits(row.args[at], members[i].value) || uses_in_path(row, members[i].arg)) {
            return false;
        }
        for (std::size_t j = i + 1; j < members.size(); ++j) {
            if (members[i].arg == members[j].arg) {
                return false;
            }
        }
    }
    // No argument the user types is silently left out of the request.
    for (const ArgDecl& arg : row.arguments()) {
        if (!uses_in_path(row, arg.id) && !uses_in_body(row, arg.id)) {
            return false;
        }
    }
    return true;
}

constexpr bool in_groups(std::string_view group, std::span<const CommandGroup> groups) {
    if (group.empty()) {
        return true;
    }
    for (const CommandGroup& g : groups) {
        if (g.name == group) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

// The index of the first row that is not whole, or -1: a command without its manual text or an
// argument without its meaning, a path slot or body member that names an argument the row lacks
// or cannot fill, an argument that reaches neither path nor body, a request of a handler's row,
// a command or group declared twice or split apart.
constexpr std::ptrdiff_t first_unsound_row(std::span<const CommandRow> rows, std::span<const CommandGroup> groups) {
    using namespace detail;
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        const CommandRow& row = rows[i];
        if (row.name.empty() || row.manual.empty() || !in_groups(row.group, groups) || !arguments_are_sound(row) ||
            !request_is_sound(row)) {
            return static_cast<std::ptrdiff_t>(i);
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            const CommandRow& other = rows[j];
            const bool twice = other.name == row.name && other.group == row.group;
            // A group's rows stand together, so the help lists them under one heading.
            const bool split = !row.group.empty() && other.group == row.group && rows[j - 1].group != row.group;
            const bool shadowed = other.group.empty() && other.name == row.group;
            if (twice || split || shadowed) {
                return static_cast<std::ptrdiff_t>(j);
            }
        }
    }
    return -1;
}

}  // namespace tolvex
