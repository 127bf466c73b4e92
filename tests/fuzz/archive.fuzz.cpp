// Unpacking an update archive: any bytes after a ZIP signature, into a fresh
// folder that is removed again. Nothing may land outside it.
#include "src/lib/updater/check.h"
#include "src/lib/updater/installer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace velmora::updater;
    static std::filesystem::path const root = [] {
        char pattern[] = "/tmp/velmora-fuzz-archive-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    std::vector<std::uint8_t> package { 'P', 'K', 3, 4 };
    package.insert(package.end(), data, data + size);
    PendingUpdate update;
    update.app_name = "velmora";
    update.version = velmora::semver::parse("2.5.0").release_value();
    auto folder = root / "unpack";
    std::filesystem::create_directories(folder);
    (void)prepare_installer(package, update, folder);
    std::error_code error;
    // Everything written stays below the folder given.
    for (auto const& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path() != folder)
            std::abort();
    }
    std::filesystem::remove_all(folder, error);
    return 0;
}
