/*
 * Claims drops of files from other programs on the web view. The drop handler asks for the URI
 * list and marks the widget. The data handler, seeing the mark, turns the file URIs into paths and
 * emits them with the drop position.
 */
#include <shell/app.h>
#include <shell/file_drop.h>
#include <base/utf8.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

constexpr char const* file_drop_key = "shell-file-drop";

gboolean file_drop_cb(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer)
{
    if (gtk_drag_get_source_widget(context))
        return FALSE; // a drag within the page is the page's
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), uri_list))
        return FALSE;
    // The mark tells the data handler that this data was requested here, not by WebKit's own drag
    // handling.
    g_object_set_data(G_OBJECT(widget), file_drop_key, GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
}

void file_drop_data_cb(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* data, guint, guint time, gpointer app)
{
    if (!g_object_get_data(G_OBJECT(widget), file_drop_key))
        return;
    g_object_set_data(G_OBJECT(widget), file_drop_key, nullptr);
    // Stopping the emission keeps WebKit's own handler from receiving the files.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = nlohmann::json::array();
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    for (int i = 0; uris && uris[i]; ++i) {
        // URIs that are not local files give no path and are skipped; the drop counts as
        // successful only if at least one path remains.
        g_autofree char* path = g_filename_from_uri(uris[i], nullptr, nullptr);
        if (path)
            paths.push_back(base::to_valid_utf8(path));
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        static_cast<App*>(app)->emit("shell://drag-drop", { { "paths", paths }, { "position", { { "x", x }, { "y", y } } } });
}

}

void take_file_drops(WebKitWebView* view, App& app)
{
    g_signal_connect(view, "drag-drop", G_CALLBACK(file_drop_cb), &app);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(file_drop_data_cb), &app);
}

}
