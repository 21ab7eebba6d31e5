#include "cli/command_table.hpp"

#include "cli/command_check.hpp"

namespace tolvex {

namespace {

// A row that fails a check stops the build here, and the error names the row's index in
// kCommandTable as the argument of this template.
template <std::ptrdiff_t Row>
struct FirstUnsoundRow {
    static_assert(Row == -1, "a row of kCommandTable is not whole (its index is in the error's note)");
    static constexpr bool ok = true;
};
static_assert(FirstUnsoundRow<first_unsound_row(kCommandTable, kCommandGroups)>::ok);

}  // namespace

const CommandRow* find_command(std::string_view group, std::string_view name) {
    for (const CommandRow& row : kCommandTable) {
        if (row.group == group && row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace tolvex
