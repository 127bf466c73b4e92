#include <shell/dialogs.h>
#include <shell/private_folder.h>
#include <shell/xdg_folders.h>

#include <glib.h>

#include <cstdio>

namespace shell {

namespace {

std::filesystem::path xdg_dir(char const* variable, char const* fallback_below_home)
{
    if (char const* value = g_getenv(variable); value && *value && g_path_is_absolute(value))
        return value;
    return std::filesystem::path(g_get_home_dir()) / fallback_below_home;
}

}

std::filesystem::path user_data_dir(std::string const& identifier)
{
    return xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
}

std::filesystem::path user_state_dir(std::string const& identifier)
{
    return xdg_dir("XDG_STATE_HOME", ".local/state") / identifier;
}

std::filesystem::path user_cache_dir(std::string const& identifier)
{
    return xdg_dir("XDG_CACHE_HOME", ".cache") / identifier;
}

void prepare_folders(AppFolders const& folders, bool incognito)
{
    // The data folder holds the account's files; the commands report their
    // own failures there.
    (void)prepare_private_folder(folders.data);
    if (incognito)
        return;
    // The web view's local storage holds the sign-in tokens: nobody else may
    // read it, and a folder it cannot write loses them without a word.
    for (auto const* folder : { &folders.state, &folders.cache }) {
        auto prepared = prepare_private_folder(*folder);
        if (!prepared.is_error())
            continue;
        std::fprintf(stderr, "The web view's profile cannot be kept: %s\n", prepared.error_text().c_str());
        g_autofree char* text = g_markup_printf_escaped(
            "The program cannot write its profile folder.\n\n%s\n\n"
            "Sign-in and settings will be lost when the program ends.",
            prepared.error_text().c_str());
        show_error_dialog(nullptr, text);
        return;
    }
}

}
