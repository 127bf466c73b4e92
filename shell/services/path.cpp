/*
 * Answers path-string operations for the page. path_operation does the work and reads the file
 * system only for the current folder in resolve and the temporary folder in resolve_directory.
 * base_directory maps a base-folder name onto the app's folders, the temporary folder or home. An
 * operation path_operation does not know gives no answer, so handle returns false.
 */
#include <base/arguments.h>
#include <base/os_error.h>
#include <shell/app.h>
#include <shell/services/path.h>

#include <glib.h>

#include <filesystem>
#include <optional>

namespace shell {

ErrorOr<std::filesystem::path> base_directory(nlohmann::json const& name, AppFolders const& folders)
{
    if (name.is_string()) {
        auto text = name.get<std::string>();
        // These are the names resolve_fs_path accepts, plus Temp and Home.
        if (text == "AppConfig" || text == "AppData")
            return folders.data;
        if (text == "AppLocalData")
            return folders.state;
        if (text == "AppCache")
            return folders.cache;
        if (text == "Temp") {
            // A TMPDIR that names no folder is the call's error, not a throw.
            std::error_code error;
            auto temporary = std::filesystem::temp_directory_path(error);
            if (error)
                return Error::from_os_error(error.value());
            return temporary;
        }
        if (text == "Home")
            return std::filesystem::path(g_get_home_dir());
    }
    // Non-string names end up here too.
    return Error::from("unknown base directory");
}

namespace {

std::string text_argument(nlohmann::json const& args, char const* key)
{
    auto it = args.find(key);
    // A missing or non-string argument reads as "", so normalize with no path answers "".
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}

std::optional<ErrorOr<nlohmann::json>> path_operation(std::string_view operation, nlohmann::json const& args, AppFolders const& folders)
{
    namespace fs = std::filesystem;
    std::string path = text_argument(args, "path");
    if (operation == "join" || operation == "resolve") {
        // TRY returns the argument error from this function at once.
        auto parts = TRY(base::string_list_argument(args, operation, "paths"));
        fs::path joined;
        if (operation == "resolve") {
            std::error_code error;
            // resolve starts from the current folder. An absolute part replaces everything before
            // it, so ["a", "/b", "c"] gives "/b/c".
            joined = fs::current_path(error);
            if (error)
                return Error::from_os_error(error.value());
        }
        for (auto const& part : parts)
            joined /= part;
        return nlohmann::json(joined.lexically_normal().string());
    }
    if (operation == "normalize")
        return nlohmann::json(fs::path(path).lexically_normal().string());
    if (operation == "basename") {
        std::string base = fs::path(path).filename().string();
        std::string ext = text_argument(args, "ext");
        // The ext is cut only when something would remain: "file.txt" with ".txt" gives "file",
        // while ".txt" with ".txt" stays ".txt".
        if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
            base.resize(base.size() - ext.size());
        return nlohmann::json(base);
    }
    if (operation == "dirname")
        return nlohmann::json(fs::path(path).parent_path().string());
    if (operation == "extname") {
        auto ext = fs::path(path).extension().string();
        // extension() keeps the dot, which is dropped here: "a.tar.gz" gives "gz", and ".bashrc"
        // has no extension, so it gives "".
        return nlohmann::json(ext.empty() ? ext : ext.substr(1));
    }
    if (operation == "is_absolute")
        return nlohmann::json(fs::path(path).is_absolute());
    if (operation == "resolve_directory") {
        auto directory = TRY(base_directory(args.value("directory", nlohmann::json()), folders));
        // An empty path answers the folder itself, and "x/./y" under it gives folder/x/y.
        return nlohmann::json((path.empty() ? directory : directory / path).lexically_normal().string());
    }
    return std::nullopt;
}

namespace {

class PathService final : public Service {
public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        // The folders are read from app() afresh on each call.
        auto answer = path_operation(operation, call.args, { app().data_dir(), app().state_dir(), app().cache_dir() });
        if (!answer)
            return false;
        if (answer->is_error())
            call.reject(answer->error_text());
        else
            call.resolve(answer->release_value());
        return true;
    }
};

}

std::unique_ptr<Service> make_path_service()
{
    return std::make_unique<PathService>();
}

}
