#pragma once

// The permission check of calls from the page: a grant per operation, for
// named windows and local pages only, with optional scopes.

#include <shell/context.h>
#include <base/error_or.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace shell {

enum class Origin {
    Local,
    Remote,
};

struct ResolvedScopes {
    std::vector<Scope> command_scopes; // one per scoped grant of the command
    Scope global;                      // the service's global scope
};

// Any thread. Refuses with "Command <command> not allowed by ACL".
ErrorOr<ResolvedScopes> check_permission(PermissionSet const&, std::string_view command, std::string_view window_label, Origin);

enum class ScopeUse {
    CommandAndGlobal, // the usual rule: grants' scopes together with the service's
    CommandOnly,      // an operation held to its own scope only
};

// Patterns over paths: "*" stays within one path component, "**" crosses
// them. "$APPDATA" in a pattern stands for `app_data`. The path must be
// absolute and have no "." or ".." component; anything else never matches.
bool path_in_scope(ResolvedScopes const&, std::filesystem::path const& path, std::filesystem::path const& app_data, ScopeUse = ScopeUse::CommandAndGlobal);

// Patterns over addresses: "*" matches any run of characters. An address with
// white space or control characters never matches.
bool url_in_scope(ResolvedScopes const&, std::string_view url, ScopeUse = ScopeUse::CommandAndGlobal);

enum class GlobMode {
    Path,    // "*" stops at "/", "**" does not
    Address, // "*" matches anything
};
bool glob_match(std::string_view pattern, std::string_view text, GlobMode);

}
