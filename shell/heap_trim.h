#pragma once

// Gives the C heap's freed pages back to the system once a burst of page
// traffic has been quiet a while (see burst_tidy.h for why and when).

#include <shell/burst_tidy.h>

#include <chrono>

namespace shell {

// Main thread only.
class HeapTrim {
public:
    HeapTrim() = default;
    ~HeapTrim();
    HeapTrim(HeapTrim const&) = delete;
    HeapTrim& operator=(HeapTrim const&) = delete;

    // Counts one answer or message sent into the page.
    void note();
    // Counts a large text sent or taken in: trimmed once traffic is quiet.
    void note_large();

private:
    static int check_cb(void* data);
    // True while the burst is still going.
    bool check();

    BurstTidy m_tidy { 1000, std::chrono::seconds(3) };
    unsigned m_source { 0 }; // a GLib source id
};

}
