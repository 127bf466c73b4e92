#pragma once

// The application's folders, named by its identifier under the user's XDG
// folders.

#include <filesystem>
#include <string>

namespace shell {

// Any thread.
std::filesystem::path user_data_dir(std::string const& identifier);
std::filesystem::path user_state_dir(std::string const& identifier);
std::filesystem::path user_cache_dir(std::string const& identifier);

struct AppFolders {
    std::filesystem::path data;
    std::filesystem::path state; // the web view's profile
    std::filesystem::path cache;
};

// Main thread. Makes the folders private to the user; says so in a dialog
// when the web view's profile cannot be kept. An incognito window keeps no
// profile.
void prepare_folders(AppFolders const&, bool incognito);

}
