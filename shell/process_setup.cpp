#include <shell/allocator_limit.h>
#include <shell/process_setup.h>
#include <shell/see_through.h>
#include <shell/tasks.h>

#include <gtk/gtk.h>

#include <malloc.h>

#include <string>

namespace shell {

ErrorOr<void> set_up_process(Identity const& identity, std::span<WindowConfig const> windows)
{
    // Hardware acceleration is off but for a see-through page (see
    // see_through.h), so without a see-through window the DMA-BUF renderer
    // only costs start time and memory; it is read once, before GTK starts.
    // A user's own setting is left alone.
    if (!has_see_through_window(windows))
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Read by glibc as each WebKit process starts; this process read its own
    // setting at its start, so only the children are limited.
    if (auto limit = arena_limit_to_set(g_getenv("MALLOC_ARENA_MAX"), g_getenv("GLIBC_TUNABLES")))
        g_setenv("MALLOC_ARENA_MAX", std::string(*limit).c_str(), FALSE);
    // Before the first thread and the first large text (see allocator_limit.h).
    if (fix_heap_thresholds(g_getenv("MALLOC_MMAP_THRESHOLD_"), g_getenv("MALLOC_TRIM_THRESHOLD_"), g_getenv("GLIBC_TUNABLES"))) {
        (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(shell_mmap_threshold));
        (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(shell_trim_threshold));
    }
    g_set_prgname(identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Error::from("cannot open the display");
    // Every window's WM_CLASS is the product name in both parts, which
    // desktops match to the installed entry velmora.desktop. GTK's start-up
    // sets the class from the program name, so it is set again after it.
    gdk_set_program_class(identity.product_name.c_str());
    init_tasks();
    return {};
}

}
