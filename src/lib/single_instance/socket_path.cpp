#include "src/lib/single_instance/socket_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::single_instance {

using base::Error;

base::ErrorOr<void> ensure_private_folder(std::string const& path, uid_t uid)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::from("cannot create " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return Error::from("cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return Error::from(path + " is not a folder");
    if (info.st_uid != uid)
        return Error::from(path + " belongs to another user");
    if ((info.st_mode & 077) != 0)
        return Error::from(path + " is open to other users");
    return {};
}

namespace {

// The name is kept on purpose: a later launch of any version finds the
// running instance by it.
std::string socket_in(std::string folder, std::string_view identifier)
{
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    return folder + "/" + std::string(identifier) + "-sim";
}

bool fits_a_socket(std::string const& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

}

base::ErrorOr<std::string> socket_path_for(std::string_view identifier, std::optional<std::string_view> runtime_folder,
    std::string_view fallback_base, uid_t uid)
{
    // A runtime folder too deep for a socket name would leave every start a
    // first instance: the private folder below the fallback base serves then.
    if (runtime_folder && runtime_folder->starts_with('/')) {
        auto path = socket_in(std::string(*runtime_folder), identifier);
        if (fits_a_socket(path))
            return path;
    }
    std::string folder = std::string(fallback_base) + "/" + std::string(identifier) + "-" + std::to_string(uid);
    auto checked = ensure_private_folder(folder, uid);
    if (checked.is_error())
        return checked.error();
    auto path = socket_in(folder, identifier);
    if (!fits_a_socket(path))
        return Error::from("socket path " + path + " is too long");
    return path;
}

bool usable_runtime_folder(std::string const& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

base::ErrorOr<std::string> socket_path(std::string_view identifier)
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string_view> runtime_folder;
    // A runtime folder that is missing or not ours to write would leave the
    // socket unbound and every start a first instance.
    if (runtime && *runtime && usable_runtime_folder(runtime))
        runtime_folder = runtime;
    return socket_path_for(identifier, runtime_folder, "/tmp", getuid());
}

}
