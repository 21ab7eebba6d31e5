// The checks that keep the command table whole, fed rows made wrong on purpose: each
// mistake a new row could carry is caught before the program is built.

#include "cli/command_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tolvex {
namespace {

// The groups the rows below may belong to. Rows need not follow this order: in several cases
// `tools` comes first and the row named as wrong is a later one.
constexpr CommandGroup kGroups[] = {{"queue", "Queue operations"}, {"tools", "Tools"}};

// A sound request row: `queue peek NAME`, as a new command would be added.
constexpr CommandRow kPeek{.group = "queue",
                           .name = "peek",
                           .manual = "Prints the value at the head of the queue NAME without taking it off.",
                           .args = {positional("name").needed().called("queue name").means("The queue's name.")},
                           .login = LoginLevel::CredentialAndSlug,
                           .endpoint = {Method::Get, "/queue/{slug}/peek/{name}"}};

// A sound row that sends its arguments in the body. Both are sure to have a value, `algorithm`
// through its default and `input` because it is needed, so both can go as plain text. The path has
// no {slug}, and so no login level that loads one is set.
constexpr CommandRow kHash{.group = "tools",
                           .name = "hash",
                           .manual = "Has the service hash INPUT.",
                           .args = {option("algorithm").defaults_to("sha256").means("The hash function."),
                                    positional("input").needed().means("The text to hash.")},
                           .endpoint = {Method::Post, "/tools/hash"},
                           .body = {{{"algorithm"}, {"input"}}}};

// Like the helpers after it, takes the row by value and returns the changed copy, so kPeek and
// kHash stay sound and a case differs from them just where it says.
constexpr CommandRow with_path(CommandRow row, std::string_view path) {
    row.endpoint.path = path;
    return row;
}

// Replaces the whole array. Elements left out are empty, so {{{"input"}}} declares one member and
// thereby drops `algorithm` from the body.
constexpr CommandRow with_body(CommandRow row, std::array<BodyMember, kMaxRowArgs> body) {
    row.body = body;
    return row;
}

constexpr CommandRow with_login(CommandRow row, LoginLevel login) {
    row.login = login;
    return row;
}

// Leaves the endpoint in place, which is itself a mistake for a handler's row; a case that needs a
// sound one clears the path with `with_path` as well.
constexpr CommandRow with_handler(CommandRow row, Handler handler) {
    row.handler = handler;
    return row;
}

constexpr CommandRow with_manual(CommandRow row, std::string_view manual) {
    row.manual = manual;
    return row;
}

// Path and arguments stay as they were, so a renamed row is wrong just through its new group or
// name.
constexpr CommandRow renamed(CommandRow row, std::string_view group, std::string_view name) {
    row.group = group;
    row.name = name;
    return row;
}

// Runs the check on the program's own table while this file compiles: -1 means no unsound row, and
// another result stops the build.
static_assert(first_unsound_row(kCommandTable, kCommandGroups) == -1);
constexpr CommandRow kSound[] = {kPeek, kHash};
// The starting rows have to pass first. Otherwise a case below could be refused for a fault of
// kPeek or kHash and not for the mistake it names.
static_assert(first_unsound_row(kSound, kGroups) == -1);

// One table with a single mistake. The rows sit in a vector, so here the check runs during the
// test and a wrong answer is reported with its case.
struct Wrong {
    const char* mistake;
    std::vector<CommandRow> rows;
    std::ptrdiff_t row;  // the index the check must name
};

// The index is that of the row where the mistake shows. In queue, tools, queue the first two rows
// are fine by themselves, so the split group is reported at 2, where `queue` starts again. A
// command declared twice is likewise blamed on its second row.
TEST(CommandTable, RefusesEveryKindOfWrongRow) {
    const std::vector<Wrong> cases = {
        {"a command the manual page would not describe", {kHash, with_manual(kPeek, "")}, 1},
        {"an argument the manual page would not explain",
         {[] {
             CommandRow row = kHash;
             // The same positional as in kHash but without `means`, so the manual page would have
             // no text for it.
             row.args[1] = positional("input").needed();
             return row;
         }()},
         0},
        {"a path slot that names no argument", {with_path(kPeek, "/queue/{slug}/peek/{queue}")}, 0},
        {"a slot left unclosed", {with_path(kPeek, "/queue/{slug}/peek/{name")}, 0},
        {"a stray closing brace", {with_path(kPeek, "/queue/{slug}}/peek/{name}")}, 0},
        {"a slug slot on a row that does not load the slug", {with_login(kPeek, LoginLevel::Credential)}, 0},
        {"a row that loads the slug and never uses it", {with_path(kPeek, "/queue/peek/{name}")}, 0},
        {"a path that is not absolute", {with_path(kPeek, "queue/{slug}/peek/{name}")}, 0},
        {"an argument that reaches neither path nor body", {with_body(kHash, {{{"input"}}})}, 0},
        {"a body member with no argument", {with_body(kHash, {{{"algorithm"}, {"input"}, {"salt"}}})}, 0},
        {"an argument in the body twice", {with_body(kHash, {{{"algorithm"}, {"input"}, {"input"}}})}, 0},
        {"an optional option sent as plain text (it may be absent)",
         {[] {
             CommandRow row = kHash;
             // Without `defaults_to` the option has no value when it is not typed, so a plain text
             // member would have nothing to send.
             row.args[0] = option("algorithm").means("The hash function.");
             return row;
         }()},
         0},
        {"a list sent from a single value", {with_body(kHash, {{{"algorithm", BodyValue::List}, {"input"}}})}, 0},
        {"a parsed JSON value from an option", {with_body(kHash, {{{"algorithm", BodyValue::Parsed}, {"input"}}})}, 0},
        {"a slot filled from an argument that may be absent",
         {[] {
             CommandRow row = kPeek;
             // The {name} slot has to be filled for the URL to exist. An option that is neither
             // needed nor given a default cannot promise that, unlike the needed positional in
             // kPeek.
             row.args[0] = option("name").means("The queue's name.");
             return row;
         }()},
         0},
        {"a handler's row that also declares a request", {with_handler(kPeek, Handler::Stats)}, 0},
        {"a command declared twice", {kPeek, kHash, kPeek}, 2},
        {"a group split apart", {kPeek, kHash, renamed(kPeek, "queue", "pop")}, 2},
        {"a group that is not declared", {renamed(kPeek, "queues", "peek")}, 0},
        {"a top-level command named like a group",
         {kHash, renamed(with_handler(with_path(kHash, ""), Handler::Stats), "", "tools")},
         1},
    };
    for (const Wrong& c : cases) {
        SCOPED_TRACE(c.mistake);
        // Asks for the exact index: -1 would mean the mistake went unnoticed, and another index
        // that a sound row was blamed.
        EXPECT_EQ(first_unsound_row(c.rows, kGroups), c.row);
    }
}

// Ties two lists together by position: the name at index i must give the enumerator whose value is
// i. Moving a name without its enumerator, or the reverse, fails here.
TEST(CommandTable, NamesEveryShellOfTheCompletionsCommand) {
    for (std::size_t i = 0; i < std::size(kShellNames); ++i) {
        EXPECT_EQ(shell_named(kShellNames[i]), static_cast<Shell>(i));
    }
    // An unknown name gives nullopt and not some default shell.
    EXPECT_EQ(shell_named("tcsh"), std::nullopt);
}

}  // namespace
}  // namespace tolvex
