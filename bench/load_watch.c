// Preloaded by the benchmarks into a WebKitGTK program started directly:
// writes the wall-clock moment (epoch milliseconds) at which the main frame's
// first load finished to the file named by LOAD_WATCH_FILE. Both the program
// and the bare window are timed by the same few lines, and neither needs a
// hook of its own.
//
// It takes the web view at its first load_uri call and listens to its
// "load-changed" from there. It links nothing of WebKit: the program has
// loaded it already, and the WebKit processes it starts never see this file,
// since the variable that preloads it is removed at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { LOAD_FINISHED = 3 }; // WEBKIT_LOAD_FINISHED

static char* s_file;

__attribute__((constructor)) static void load_watch_init(void)
{
    char const* file = getenv("LOAD_WATCH_FILE");
    s_file = file ? strdup(file) : NULL;
    unsetenv("LD_PRELOAD");
    unsetenv("LOAD_WATCH_FILE");
}

static void load_changed_cb(GObject* view, int event, gpointer data)
{
    (void)view;
    (void)data;
    static int reported;
    if (event != LOAD_FINISHED || reported || !s_file)
        return;
    reported = 1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    FILE* out = fopen(s_file, "w");
    if (!out)
        return;
    fprintf(out, "%.3f\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
    fclose(out);
}

void webkit_web_view_load_uri(void* view, char const* uri)
{
    static void (*real)(void*, char const*);
    static int watching;
    if (!real)
        real = (void (*)(void*, char const*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    if (!watching) {
        watching = 1;
        g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), NULL);
    }
    real(view, uri);
}
