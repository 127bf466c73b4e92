/*
 * Decides whether a page's call may run and, once it may, whether a path or address lies within
 * the scopes it was granted. check_permission refuses a remote origin, a window not in the set or
 * a command without a grant, and otherwise collects the scopes of the command's grants plus, for a
 * service command, that service's global scope. path_in_scope and url_in_scope then test a target
 * against those scopes through scope_allows, where any deny wins over any allow, with glob_match
 * doing the matching in a path or an address mode.
 */
#include <shell/acl.h>

#include <base/service_command.h>

#include <algorithm>

namespace shell {

ErrorOr<ResolvedScopes> check_permission(PermissionSet const& set, std::string_view command, std::string_view window_label, Origin origin)
{
    auto refused = [&] { return Error::from("Command " + std::string(command) + " not allowed by ACL"); };
    if (origin != Origin::Local)
        return refused();
    if (std::find(set.windows.begin(), set.windows.end(), window_label) == set.windows.end())
        return refused();

    ResolvedScopes resolved;
    bool granted = false;
    // Several grants of one command add up; a grant with no scope or an empty one still grants the
    // command but adds no scope to check.
    for (auto const& grant : set.grants) {
        if (grant.command != command)
            continue;
        granted = true;
        if (grant.scope && !grant.scope->empty())
            resolved.command_scopes.push_back(*grant.scope);
    }
    if (!granted)
        return refused();

    // A service's call: the global scope is the service's.
    if (auto call = base::parse_service_command(command)) {
        if (auto it = set.global_scopes.find(std::string(call->service)); it != set.global_scopes.end())
            resolved.global = it->second;
    }
    return resolved;
}

bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode)
{
    // Iterative matcher with one backtrack point per star kind; patterns are short.
    size_t p = 0, t = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    bool star_crosses = false;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            bool double_star = p + 1 < pattern.size() && pattern[p + 1] == '*';
            star_crosses = mode == GlobMode::Address || double_star;
            p += double_star ? 2 : 1;
            star_p = p;
            star_t = t;
            continue;
        }
        if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
            continue;
        }
        if (star_p != std::string_view::npos && (star_crosses || text[star_t] != '/')) {
            ++star_t;
            t = star_t;
            p = star_p;
            continue;
        }
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// Empty scopes allow nothing; the global scope takes part only in CommandAndGlobal use.
template<typename Matches>
bool scope_allows(ResolvedScopes const& scopes, ScopeUse use, Matches const& matches)
{
    auto denied_by = [&](Scope const& scope) {
        return std::any_of(scope.deny.begin(), scope.deny.end(), matches);
    };
    auto allowed_by = [&](Scope const& scope) {
        return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
    };
    bool with_global = use == ScopeUse::CommandAndGlobal;
    for (auto const& scope : scopes.command_scopes) {
        if (denied_by(scope))
            return false;
    }
    if (with_global && denied_by(scopes.global))
        return false;
    if (std::any_of(scopes.command_scopes.begin(), scopes.command_scopes.end(), allowed_by))
        return true;
    return with_global && allowed_by(scopes.global);
}

// A trailing slash other than root's, "//" and NUL bytes are refused as well, so each accepted
// path has one spelling for the patterns to match.
bool is_clean_absolute(std::filesystem::path const& path)
{
    if (!path.is_absolute())
        return false;
    for (auto const& part : path) {
        if (part == "." || part == "..")
            return false;
    }
    auto text = path.native();
    if (text.size() > 1 && text.back() == '/')
        return false;
    return text.find('\0') == std::string::npos && text.find("//") == std::string::npos;
}

}

bool path_in_scope(ResolvedScopes const& scopes, std::filesystem::path const& path, std::filesystem::path const& app_data, ScopeUse use)
{
    if (!is_clean_absolute(path))
        return false;
    std::string const text = path.native();
    std::string const base = app_data.native();
    auto matches = [&](std::string const& pattern) {
        std::string expanded = pattern;
        if (expanded.rfind("$APPDATA", 0) == 0) {
            if (base.empty())
                return false;
            expanded = base + expanded.substr(8);
        }
        return glob_match(expanded, text, GlobMode::Path);
    };
    return scope_allows(scopes, use, matches);
}

bool url_in_scope(ResolvedScopes const& scopes, std::string_view url, ScopeUse use)
{
    if (url.empty())
        return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    auto matches = [&](std::string const& pattern) { return glob_match(pattern, url, GlobMode::Address); };
    return scope_allows(scopes, use, matches);
}

}
