#include "src/lib/discord/discord_rpc.h"

#include "config/settings.h"

#include <exception>

namespace velmora::discord {

DiscordRPC connect_discord_at_startup()
{
    ConnectOptions options;
    options.socket_folder = ipc_socket_folder(socket_folder_environment_from_process());
    // The error is dropped on purpose: presence is simply off for this run.
    auto client = DiscordIpcClient::connect(velmora::settings::discord_app_id, options);
    if (client.is_error())
        return DiscordRPC { std::nullopt };
    return DiscordRPC { client.release_value() };
}

base::ErrorOr<void> update_rich_presence(DiscordRPC& rpc, std::string const& details, std::string const& state_text, std::string const& large_image)
{
    std::lock_guard lock(rpc.mutex);
    if (rpc.poisoned)
        return base::Error::from("poisoned lock: another task failed inside");
    if (!rpc.client)
        return base::Error::from("Discord RPC client is not initialized");

    // Nothing may escape into a GLib callback; a failure while holding the
    // lock poisons it for every later caller.
    try {
        Activity activity;
        activity.state = state_text;
        activity.details = details;
        activity.assets = ActivityAssets {
            .large_image = large_image,
            .large_text = std::string(velmora::settings::discord_large_text),
        };
        return rpc.client->set_activity(activity);
    } catch (std::exception const& error) {
        rpc.poisoned = true;
        return base::Error::from(error.what());
    } catch (...) {
        rpc.poisoned = true;
        return base::Error::from("Discord presence update failed");
    }
}

}
