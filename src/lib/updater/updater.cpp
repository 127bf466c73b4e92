/*
 * Chains the update steps so each result feeds the next: downloaded bytes go to verify_signature,
 * and only a package that passed reaches prepare_installer.
 */
#include "src/lib/updater/updater.h"

#include <base/error_or.h>

namespace velmora::updater {

base::ErrorOr<std::vector<std::uint8_t>> download_and_verify(PendingUpdate const& update, std::string_view public_key,
    DownloadEventCallback const& on_event, TlsTrust trust, RequestOptions const& options)
{
    std::vector<std::uint8_t> package;
    package = TRY(download_package(update.package.url, user_agent(), on_event, trust, options));
    // The bytes are returned only after this check; a failing check ends the function with its
    // error.
    TRY(verify_signature(package, update.package.signature, public_key));
    return package;
}

base::ErrorOr<PreparedInstaller> download_and_prepare(PendingUpdate const& update, std::string_view public_key,
    DownloadEventCallback const& on_event, std::filesystem::path const& temporary_root, TlsTrust trust, RequestOptions const& options)
{
    std::vector<std::uint8_t> package;
    package = TRY(download_and_verify(update, public_key, on_event, trust, options));
    return prepare_installer(package, update, temporary_root);
}

}
