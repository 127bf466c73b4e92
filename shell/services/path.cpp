#include <base/arguments.h>
#include <base/os_error.h>
#include <shell/app.h>
#include <shell/services/path.h>

#include <glib.h>

#include <filesystem>

namespace shell {

ErrorOr<std::filesystem::path> base_directory(nlohmann::json const& name, AppFolders const& folders)
{
    if (name.is_string()) {
        auto text = name.get<std::string>();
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
    return Error::from("unknown base directory");
}

namespace {

class PathService final : public Service {
public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        namespace fs = std::filesystem;
        std::string path = call.text_arg("path");
        if (operation == "join" || operation == "resolve") {
            auto parts = base::string_list_argument(call.args, operation, "paths");
            if (parts.is_error())
                return call.reject(parts.error_text()), true;
            fs::path joined;
            if (operation == "resolve") {
                std::error_code error;
                joined = fs::current_path(error);
                if (error)
                    return call.reject(base::os_error_text(error.value())), true;
            }
            for (auto const& part : parts.value())
                joined /= part;
            call.resolve(joined.lexically_normal().string());
        } else if (operation == "normalize") {
            call.resolve(fs::path(path).lexically_normal().string());
        } else if (operation == "basename") {
            std::string base = fs::path(path).filename().string();
            std::string ext = call.text_arg("ext");
            if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                base.resize(base.size() - ext.size());
            call.resolve(base);
        } else if (operation == "dirname") {
            call.resolve(fs::path(path).parent_path().string());
        } else if (operation == "extname") {
            auto ext = fs::path(path).extension().string();
            call.resolve(ext.empty() ? ext : ext.substr(1));
        } else if (operation == "is_absolute") {
            call.resolve(fs::path(path).is_absolute());
        } else if (operation == "resolve_directory") {
            auto directory = base_directory(call.args.value("directory", nlohmann::json()), app_folders());
            if (directory.is_error())
                return call.reject(directory.error_text()), true;
            call.resolve((path.empty() ? directory.value() : directory.value() / path).lexically_normal().string());
        } else {
            return false;
        }
        return true;
    }

private:
    AppFolders app_folders() const { return { app().data_dir(), app().state_dir(), app().cache_dir() }; }
};

}

std::unique_ptr<Service> make_path_service()
{
    return std::make_unique<PathService>();
}

}
