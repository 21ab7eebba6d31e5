#pragma once

// The service's endpoints reached by generic calls, as one table, and the
// request functions of the command groups that fill it in: each turns a parsed
// action into one request and yields the service's answer as a JSON document.

#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "client/client.hpp"
#include "util/error.hpp"
#include "util/json_text.hpp"

namespace tolvex {

// A command-line value as JSON: the value it spells when it is one JSON document
// (42, true, {"a":1}, "quoted"), otherwise the text itself as a string; an error when
// it is JSON nested deeper than the program reads.
Result<Json> parse_value_arg(std::string_view text);

Result<JsonDocument> dispatch_kv(const Client& client, const std::string& token, const std::string& slug,
                                 const KvAction& action);
Result<JsonDocument> dispatch_queue(const Client& client, const std::string& token, const std::string& slug,
                                    const QueueAction& action);
Result<JsonDocument> dispatch_roles(const Client& client, const std::string& token, const RolesAction& action);
Result<JsonDocument> dispatch_access_keys(const Client& client, const std::string& token,
                                          const AccessKeysAction& action);
Result<JsonDocument> dispatch_telegram(const Client& client, const std::string& token, const TelegramAction& action);
Result<JsonDocument> dispatch_tools(const Client& client, const std::string& token, const ToolsAction& action);
Result<JsonDocument> call_post_auth_invite(const Client& client, const std::string& token, const std::string& email);
Result<JsonDocument> call_get_auth_whoami(const Client& client, const std::string& token);

}  // namespace tolvex
