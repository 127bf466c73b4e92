/*
 * Turns a parsed update-manifest JSON object into a Manifest, and picks the package for a platform
 * key. Absent and null members are treated alike, and every type or missing-field problem becomes
 * an error naming the field. The version comes from "version", or else from "name", with any
 * leading 'v' letters stripped before semver parsing. When "platforms" is present, its entries are
 * read and the top-level url and signature are not; package_for looks the key up there, or
 * otherwise returns the top-level package.
 */
#include "src/lib/updater/manifest.h"

#include <base/error_or.h>

namespace velmora::updater {

namespace {

using Json = nlohmann::ordered_json;

base::Error fail(std::string text) { return base::Error::from(std::move(text)); }

// A member that is absent or null counts as not given.
Json const* member(Json const& object, char const* name)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Has three outcomes: an empty optional for an absent or null member, an error naming the field
// for any non-string, or else the text.
base::ErrorOr<std::optional<std::string>> optional_text(Json const& object, char const* name)
{
    auto const* value = member(object, name);
    if (!value)
        return std::optional<std::string> {};
    if (!value->is_string())
        return fail(std::string("invalid type for `") + name + "`: expected a string, found " + value->type_name());
    return std::optional<std::string> { value->get<std::string>() };
}

}

base::ErrorOr<Manifest> parse_manifest(Json const& json)
{
    if (!json.is_object())
        return fail(std::string("invalid type: expected a JSON object, found ") + json.type_name());

    Manifest manifest;

    std::optional<std::string> version_text;
    version_text = TRY(optional_text(json, "version"));
    if (!version_text)
        version_text = TRY(optional_text(json, "name"));
    if (!version_text)
        return fail("missing field `version`");
    std::string_view version_view = *version_text;
    // This is a loop, so "vv3.0.0+7" loses both letters.
    while (version_view.starts_with('v'))
        version_view.remove_prefix(1);
    manifest.version = TRY(semver::parse(version_view));

    manifest.notes = TRY(optional_text(json, "notes"));

    std::optional<std::string> pub_date;
    pub_date = TRY(optional_text(json, "pub_date"));
    if (pub_date) {
        // The date parser's own reason is kept, prefixed with the field name.
        auto parsed = parse_rfc3339(*pub_date);
        if (parsed.is_error())
            return fail("invalid value for `pub_date`: " + parsed.error_text());
        manifest.pub_date = parsed.release_value();
    }

    if (auto const* platforms = member(json, "platforms")) {
        if (!platforms->is_object())
            return fail(std::string("invalid type for `platforms`: expected an object, found ") + platforms->type_name());
        std::map<std::string, PackageSource> entries;
        // One bad entry fails the whole manifest; within an entry, url is checked before
        // signature.
        for (auto const& [key, entry] : platforms->items()) {
            if (!entry.is_object())
                return fail("invalid type for `platforms." + key + "`: expected an object, found " + entry.type_name());
            std::optional<std::string> url;
            std::optional<std::string> signature;
            url = TRY(optional_text(entry, "url"));
            signature = TRY(optional_text(entry, "signature"));
            if (!url)
                return fail("missing field `url` in `platforms." + key + "`");
            if (!signature)
                return fail("missing field `signature` in `platforms." + key + "`");
            entries[key] = PackageSource { *url, *signature };
        }
        manifest.platforms = std::move(entries);
    } else {
        std::optional<std::string> url;
        std::optional<std::string> signature;
        url = TRY(optional_text(json, "url"));
        signature = TRY(optional_text(json, "signature"));
        if (!url)
            return fail("the `url` field was not set on the updater response");
        if (!signature)
            return fail("the `signature` field was not set on the updater response");
        manifest.package = PackageSource { *url, *signature };
    }

    // raw keeps the whole input, including members that are not read here.
    manifest.raw = json;
    return manifest;
}

base::ErrorOr<PackageSource> package_for(Manifest const& manifest, std::string_view platform_key)
{
    // Without "platforms", every key gets the top-level package.
    if (!manifest.platforms)
        return manifest.package;
    auto it = manifest.platforms->find(std::string(platform_key));
    if (it == manifest.platforms->end())
        return fail("the platform `" + std::string(platform_key) + "` was not found on the response `platforms` object");
    return it->second;
}

}
