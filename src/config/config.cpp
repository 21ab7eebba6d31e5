/*
 * Finds, reads and writes the user's TOML configuration file. Loading and saving both take the
 * location from the same function, which prefers the environment and falls back on the password
 * database. A loaded text has to pass checks of size, encoding and nesting before toml++ parses
 * it, and the known keys are then copied into a Config, with type errors naming their position.
 * Saving goes the other way, from the fields to text in a fixed layout that the reader accepts.
 * The adopt functions change the object in memory alone, so a caller has to save afterwards to
 * keep the result.
 */
#include "config/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <toml++/toml.h>

#include "util/escape.hpp"
#include "util/file.hpp"
#include "util/limits.hpp"
#include "util/system_error.hpp"
#include "util/toml_nesting.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace fs = std::filesystem;

namespace {

// The path as the user should read it, whatever bytes it is made of.
std::string shown(const fs::path& path) {
    return decode_lossy(path.native());
}

// The home directory of the real user from the password database, if it records one.
std::optional<std::string> home_from_passwd() {
    // sysconf gives -1 when the system states no size; 512 bytes is then the first try.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 512;
    // ERANGE means that the buffer was too small, and each new try is four times larger. Starting
    // from 512 bytes, the eighth and last try has 8,388,608.
    for (int attempt = 0; attempt < 8; ++attempt, size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            continue;
        }
        // A result of zero with `found` null means that the user has no entry. This and an empty
        // directory give none, which config_path_from turns into its error.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        // pw_dir points into `buffer`, so the text has to be copied before the buffer goes.
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

// The article is part of the name, because the name ends the sentence that wrong_type builds.
const char* type_name(toml::node_type type) {
    switch (type) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

std::string position(const toml::source_region& where) {
    return "line " + std::to_string(where.begin.line) + ", column " + std::to_string(where.begin.column);
}

Error wrong_type(const toml::node& node, std::string_view key, const char* expected) {
    return Error("invalid type for `" + std::string(key) + "` at " + position(node.source()) + ": expected " +
                 expected + ", found " + type_name(node.type()));
}

// Reads an optional string member of `table`.
Result<std::optional<std::string>> optional_string(const toml::table& table, std::string_view key) {
    // A missing key is no error and gives none, whereas a key that holds another type is reported
    // below, not ignored.
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return std::optional<std::string>();
    }
    if (const auto* text = node->as_string()) {
        return std::optional<std::string>(text->get());
    }
    return unexpected(wrong_type(*node, key, "a string"));
}

// An empty string counts as present. A missing key has no position of its own, so the error gives
// that of the table.
Result<std::string> required_string(const toml::table& table, std::string_view key) {
    TRY_ASSIGN(std::optional<std::string> value, optional_string(table, key));
    if (!value) {
        return fail("missing field `" + std::string(key) + "` in the profile at " + position(table.source()));
    }
    return std::move(*value);
}

Result<Profile> read_profile(const toml::node& node) {
    // An entry may be something other than a table, as in `profiles = [1, 2]`.
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        return unexpected(wrong_type(node, "profiles", "a table for each entry"));
    }
    Profile profile;
    // Pairing each member with its key lets one loop fill all three; the first key that fails, in
    // this order, is the one reported.
    for (auto [field, key] : {std::pair{&profile.account_id, "account_id"}, std::pair{&profile.slug, "slug"},
                              std::pair{&profile.owner_key, "owner_key"}}) {
        TRY_ASSIGN(*field, required_string(*table, key));
    }
    return profile;
}

// A TOML basic string: printable text as it is, the rest escaped.
std::string toml_string(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        // Plain char may be signed. Without the cast, the bytes of a multi-byte UTF-8 character
        // could compare as less than 0x20 and be escaped one by one.
        const auto byte = static_cast<unsigned char>(c);
        if (const std::string_view escape = short_escape(c); !escape.empty()) {
            // The short form goes first; a control byte without one gets four hex digits. For 0x7F
            // the high half gives 7 and the low half F, after two zeros.
            out += escape;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char* hex = "0123456789ABCDEF";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

Result<fs::path> config_path_from(const char* xdg_config_home, const char* home,
                                  const std::function<std::optional<std::string>()>& passwd_home) {
    fs::path base;
    // Only an absolute XDG_CONFIG_HOME counts. The value `/x` gives /x/tolvex/config.toml, while
    // `x` is ignored and a HOME of /home/u gives /home/u/.config/tolvex/config.toml.
    if (xdg_config_home != nullptr && *xdg_config_home == '/') {
        base = xdg_config_home;
    } else {
        std::optional<std::string> home_dir;
        // An empty HOME is treated like an unset one. The password database is asked in that case
        // alone, which spares the lookup otherwise.
        if (home != nullptr && *home != '\0') {
            home_dir = home;
        } else {
            home_dir = passwd_home();
        }
        if (!home_dir || home_dir->empty()) {
            return fail("could not determine platform config directory");
        }
        base = fs::path(*home_dir) / ".config";
    }
    return base / "tolvex" / "config.toml";
}

Result<fs::path> Config::path() {
    return config_path_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), home_from_passwd);
}

Result<Config> Config::from_toml(std::string_view text) {
    // The nesting is measured on the text itself, so the parser is given nothing deeper than the
    // limit. The message has the form of the parser's own errors below.
    if (const auto deep = find_deep_toml_nesting(text, limits::kMaxTomlDepth)) {
        return fail("TOML parse error at line " + std::to_string(deep->line) + ", column " +
                    std::to_string(deep->column) + ": keys, tables and arrays nest deeper than " +
                    std::to_string(limits::kMaxTomlDepth) + " levels");
    }
    toml::table document;
    // toml++ reports malformed text by throwing; the catch turns that into a Result, as the
    // callers expect.
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail("TOML parse error at " + position(error.source()) + ": " + std::string(error.description()));
    }
    Config config;
    // An absent key leaves its field unset. Keys not named in this function are ignored, so the
    // next save drops them from the file.
    for (auto [field, key] : {std::pair{&config.owner_key, "owner_key"}, std::pair{&config.slug, "slug"},
                              std::pair{&config.account_id, "account_id"}}) {
        TRY_ASSIGN(*field, optional_string(document, key));
    }
    if (const toml::node* node = document.get("profiles")) {
        const toml::array* list = node->as_array();
        if (list == nullptr) {
            return unexpected(wrong_type(*node, "profiles", "an array of tables"));
        }
        // One bad entry fails the whole read; it is not skipped. An empty array and a missing key
        // both give an empty list.
        for (const toml::node& entry : *list) {
            TRY_ASSIGN(Profile profile, read_profile(entry));
            config.profiles.push_back(std::move(profile));
        }
    }
    return config;
}

std::string Config::to_toml() const {
    std::string out;
    // These keys have to come before the profiles: in TOML a key after a [[profiles]] header
    // belongs to that entry. An unset field writes no line, while a set but empty one writes an
    // empty string, so the two stay distinct when read back.
    for (auto [value, key] :
         {std::pair{&owner_key, "owner_key"}, std::pair{&slug, "slug"}, std::pair{&account_id, "account_id"}}) {
        if (*value) {
            out += std::string(key) + " = " + toml_string(**value) + "\n";
        }
    }
    for (const Profile& profile : profiles) {
        if (!out.empty()) {
            out += "\n";
        }
        out += "[[profiles]]\n";
        out += "account_id = " + toml_string(profile.account_id) + "\n";
        out += "slug = " + toml_string(profile.slug) + "\n";
        out += "owner_key = " + toml_string(profile.owner_key) + "\n";
    }
    return out;
}

Result<Config> Config::load() {
    TRY_ASSIGN(const fs::path file, path());
    struct stat info {};
    // Before the first sign-in there is no file yet, and the commands start from the empty
    // configuration.
    if (::stat(file.c_str(), &info) != 0) {
        return Config{};
    }
    auto text = read_file(file, limits::kMaxConfigBytes,
                          "the file is larger than " + limits::in_mib(limits::kMaxConfigBytes) +
                              ", far more than any configuration holds");
    // The check replaces the text with an error, so that a failed read and bad encoding both reach
    // the user behind the same "reading" prefix.
    if (text && !is_valid_utf8(*text)) {
        text = fail("stream did not contain valid UTF-8");
    }
    TRY_ASSIGN(const std::string contents, context(std::move(text), "reading " + shown(file)));
    return context(from_toml(contents), "parsing " + shown(file));
}

Result<void> Config::save() const {
    TRY_ASSIGN(const fs::path file, path());
    const std::string text = to_toml();
    // The text is built and measured before the disk is touched, so a refusal leaves the old file
    // in place. A text of exactly the limit is still written.
    if (text.size() > limits::kMaxConfigBytes) {
        return unexpected(
            Error("writing " + shown(file),
                  Error("the configuration would be larger than " + limits::in_mib(limits::kMaxConfigBytes) +
                        ", more than can be read back; the file is left as it was")));
    }
    if (file.has_parent_path()) {
        std::error_code error;
        // This creates all missing parents and accepts a directory that exists already. Passing
        // `error` makes it report failure there instead of throwing.
        fs::create_directories(file.parent_path(), error);
        if (error) {
            return unexpected(Error("creating " + shown(file.parent_path()), Error(os_error(error.value()))));
        }
    }
    return context(save_file(file, text), "writing " + shown(file));
}

void Config::adopt_profiles(std::vector<Profile> list) {
    // The active fields are copied before the list is moved below, since `list` can no longer be
    // relied on afterwards. An empty list clears the recorded profiles but leaves the active
    // credential alone.
    if (!list.empty()) {
        owner_key = list.front().owner_key;
        slug = list.front().slug;
        account_id = list.front().account_id;
    }
    profiles = std::move(list);
}

void Config::adopt_device_credential(std::string account_id_value, std::string slug_value, std::string credential) {
    std::vector<Profile> list;
    // The three strings are matched by position to account_id, slug and owner_key, so a swapped
    // pair would still compile. The credential lands in owner_key whatever its type, and
    // adopt_profiles then makes this single entry the active one.
    list.push_back(Profile{std::move(account_id_value), std::move(slug_value), std::move(credential)});
    adopt_profiles(std::move(list));
}

}  // namespace tolvex
