#pragma once

// The per-user configuration file: the active credential and the account
// profiles recorded at the last sign-in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tolvex {

// One account that a sign-in gave access to.
struct Profile {
    std::string account_id;
    std::string slug;
    std::string owner_key;
    bool operator==(const Profile&) const = default;
};

// The whole configuration file. The three optional fields are set together by a
// sign-in and cleared together by a sign-out.
struct Config {
    std::optional<std::string> owner_key;
    std::optional<std::string> slug;
    std::optional<std::string> account_id;
    std::vector<Profile> profiles;
    bool operator==(const Config&) const = default;

    // $XDG_CONFIG_HOME/tolvex/config.toml, or ~/.config/tolvex/config.toml.
    static Result<std::filesystem::path> path();

    // The file's contents, or the empty configuration when there is no file.
    static Result<Config> load();

    // Writes the whole record owner-only by the rules of save_file (util/file.hpp), and
    // refuses beforehand a record too large to be loaded again.
    Result<void> save() const;

    // Records `list` and, unless it is empty, makes its first profile the active one.
    void adopt_profiles(std::vector<Profile> list);

    // Makes one device-sign-in result the active credential and the only recorded profile.
    void adopt_device_credential(std::string account_id_value, std::string slug_value, std::string credential);

    // Reads a configuration from TOML text; the error is the reader's own, with line and column.
    static Result<Config> from_toml(std::string_view text);

    // The file's text in its fixed layout; the empty configuration is the empty text.
    std::string to_toml() const;
};

// Where config.toml lives, from XDG_CONFIG_HOME and HOME (null when unset) and the
// password database's home directory for the real user, asked only when needed.
Result<std::filesystem::path> config_path_from(const char* xdg_config_home, const char* home,
                                               const std::function<std::optional<std::string>()>& passwd_home);

}  // namespace tolvex
