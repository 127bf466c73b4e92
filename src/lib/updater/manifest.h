#pragma once

// The update manifest: which version is offered and where its package is.

#include <base/error_or.h>
#include "src/lib/semver/semver.h"
#include "src/lib/updater/rfc3339.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace velmora::updater {

struct PackageSource {
    std::string url;
    std::string signature;
};

struct Manifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Present: the top-level url and signature are not used.
    std::optional<std::map<std::string, PackageSource>> platforms;
    PackageSource package;
    nlohmann::ordered_json raw;
};

base::ErrorOr<Manifest> parse_manifest(nlohmann::ordered_json const&);

// The package for `platform_key`, from "platforms" when present.
base::ErrorOr<PackageSource> package_for(Manifest const&, std::string_view platform_key);

}
