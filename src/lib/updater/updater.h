#pragma once

// Everything the shell's updater service calls, and the two steps that join
// download, signature check and installer preparation so that nothing is
// written unless the package verifies.

#include "src/lib/updater/check.h"
#include "src/lib/updater/config.h"
#include "src/lib/updater/http.h"
#include "src/lib/updater/installer.h"
#include "src/lib/updater/manifest.h"
#include "src/lib/updater/minisign.h"

namespace velmora::updater {

// Blocking: run on a thread that may wait. Downloads the package, reporting events,
// and verifies it against `public_key`; a package that fails is dropped.
base::ErrorOr<std::vector<std::uint8_t>> download_and_verify(PendingUpdate const&, std::string_view public_key,
    DownloadEventCallback const& on_event, TlsTrust trust = build_trust(), RequestOptions const& = {});

// Blocking: download_and_verify, then prepare_installer. The caller runs its
// clean-up, start_installer and exits with code 0.
base::ErrorOr<PreparedInstaller> download_and_prepare(PendingUpdate const&, std::string_view public_key,
    DownloadEventCallback const& on_event,
    std::filesystem::path const& temporary_root = std::filesystem::temp_directory_path(), TlsTrust trust = build_trust(),
    RequestOptions const& = {});

}
