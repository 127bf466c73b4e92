// Two ways of running many HTTP transfers at once with libcurl, timed on the
// same loopback addresses: a thread per transfer (curl_easy_perform on each)
// and one curl multi loop on one thread. Bodies are counted, not stored.
//
//   transfer_strategies <base address> <count>
// Prints {"count":N,"bytes":B,"threads_ms":T,"multi_ms":M} on one line.
#include <curl/curl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Monotonic milliseconds with a fractional part, so a wall-clock step during a run cannot skew a
// duration; only the difference of two calls means anything.
static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Counts a body chunk without keeping it: size times count bytes are added to the long long at
// user. Returning the full amount tells libcurl all was taken; any other value would make it abort
// the transfer as a write error.
static size_t count_cb(char* data, size_t size, size_t count, void* user)
{
    (void)data;
    *(long long*)user += (long long)(size * count);
    return size * count;
}

// One transfer's address and results; bytes and failed are written by whichever strategy runs it
// and reset by total between the two runs.
struct Transfer {
    char url[512];
    long long bytes;
    int failed;
};

static CURL* make_handle(struct Transfer* transfer)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return NULL;
    curl_easy_setopt(curl, CURLOPT_URL, transfer->url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer->bytes);
    // The thread run drives easy handles concurrently, which libcurl needs signals off for; the
    // 512 KiB receive buffer is set for both strategies alike.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    return curl;
}

static void* run_one(void* data)
{
    struct Transfer* transfer = data;
    CURL* curl = make_handle(transfer);
    if (!curl) {
        transfer->failed = 1;
        return NULL;
    }
    // Any result other than CURLE_OK marks the transfer failed; the handle is freed either way.
    transfer->failed = curl_easy_perform(curl) != CURLE_OK;
    curl_easy_cleanup(curl);
    return NULL;
}

static double with_threads(struct Transfer* transfers, int count)
{
    pthread_t* threads = calloc((size_t)count, sizeof *threads);
    int* started_ok = calloc((size_t)count, sizeof *started_ok);
    // A transfer needs little stack; hundreds of default 8 MiB stacks on a
    // loaded machine can exhaust what the user may start.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    // The time covers thread creation and every join, so starting the threads is measured along
    // with the transfers.
    double started = now_ms();
    for (int i = 0; i < count; i++) {
        // A thread that could not start counts as a failed transfer; joining
        // a thread that never started would crash.
        started_ok[i] = pthread_create(&threads[i], &attributes, run_one, &transfers[i]) == 0;
        if (!started_ok[i])
            transfers[i].failed = 1;
    }
    for (int i = 0; i < count; i++) {
        if (started_ok[i])
            pthread_join(threads[i], NULL);
    }
    double took = now_ms() - started;
    pthread_attr_destroy(&attributes);
    free(started_ok);
    free(threads);
    return took;
}

static double with_multi(struct Transfer* transfers, int count)
{
    CURLM* multi = curl_multi_init();
    // Zero lifts libcurl's limit on open connections, so every transfer may have a connection of
    // its own, as in the thread run.
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
    CURL** handles = calloc((size_t)count, sizeof *handles);
    double started = now_ms();
    for (int i = 0; i < count; i++) {
        handles[i] = make_handle(&transfers[i]);
        if (!handles[i] || curl_multi_add_handle(multi, handles[i]) != CURLM_OK)
            transfers[i].failed = 1;
    }
    // Starting from count makes the loop run at least once; curl_multi_perform then replaces it
    // with the number still in progress, and the poll waits up to a second for activity between
    // rounds. A multi error ends the loop early.
    int running = count;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        if (running > 0)
            curl_multi_poll(multi, NULL, 0, 1000, NULL);
    }
    CURLMsg* message;
    int left;
    // Finished transfers are matched back to their Transfer by comparing handle addresses, a scan
    // of all count handles per message.
    while ((message = curl_multi_info_read(multi, &left))) {
        if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) {
            for (int i = 0; i < count; i++) {
                if (handles[i] == message->easy_handle)
                    transfers[i].failed = 1;
            }
        }
    }
    // Cleanup comes after the clock stops, so removing and freeing handles is not in the multi
    // time.
    double took = now_ms() - started;
    for (int i = 0; i < count; i++) {
        if (!handles[i])
            continue;
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
    }
    free(handles);
    curl_multi_cleanup(multi);
    return took;
}

// Sums one run's bytes, adds its failures to *failed and zeroes both fields, so the multi run that
// follows counts from zero while failed keeps the total of both runs.
static long long total(struct Transfer* transfers, int count, int* failed)
{
    long long bytes = 0;
    for (int i = 0; i < count; i++) {
        bytes += transfers[i].bytes;
        *failed += transfers[i].failed;
        transfers[i].bytes = 0;
        transfers[i].failed = 0;
    }
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: transfer_strategies <base address> <count>\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which the range check refuses along with
    // anything above 100000.
    int count = atoi(argv[2]);
    if (count <= 0 || count > 100000) {
        fprintf(stderr, "transfer_strategies: count must be 1 to 100000\n");
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        fprintf(stderr, "transfer_strategies: libcurl did not start\n");
        return 1;
    }
    struct Transfer* transfers = calloc((size_t)count, sizeof *transfers);
    if (!transfers)
        return 1;
    // Each transfer gets its own path: base B and i = 7 give B/7.
    for (int i = 0; i < count; i++)
        snprintf(transfers[i].url, sizeof transfers[i].url, "%s/%d", argv[1], i);

    int failed = 0;
    double threads_ms = with_threads(transfers, count);
    long long bytes = total(transfers, count, &failed);
    double multi_ms = with_multi(transfers, count);
    long long multi_bytes = total(transfers, count, &failed);
    printf("{\"count\":%d,\"bytes\":%lld,\"multi_bytes\":%lld,\"failed\":%d,\"threads_ms\":%.1f,\"multi_ms\":%.1f}\n",
        count, bytes, multi_bytes, failed, threads_ms, multi_ms);
    free(transfers);
    curl_global_cleanup();
    return failed ? 1 : 0;
}
