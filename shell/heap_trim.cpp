#include <shell/heap_trim.h>

#include <glib.h>

#include <malloc.h>

namespace shell {

HeapTrim::~HeapTrim()
{
    if (m_source)
        g_source_remove(m_source);
}

void HeapTrim::note()
{
    if (m_tidy.note(BurstTidy::Clock::now()))
        m_source = g_timeout_add_seconds(1, check_cb, this);
}

void HeapTrim::note_large()
{
    if (m_tidy.note_large(BurstTidy::Clock::now()))
        m_source = g_timeout_add_seconds(1, check_cb, this);
}

int HeapTrim::check_cb(void* data)
{
    return static_cast<HeapTrim*>(data)->check() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool HeapTrim::check()
{
    if (m_tidy.check(BurstTidy::Clock::now()) == BurstTidy::Check::Wait)
        return true;
    m_source = 0;
    // The answers' buffers were freed long ago, but the C heap keeps the
    // pages until told; the page's own garbage is the engine's to collect.
    ::malloc_trim(0);
    return false;
}

}
