// The libarchive functions the installer calls, each loading libarchive on
// first use. A missing library answers as a failed archive.
#include <archive.h>
#include <archive_entry.h>

#include "src/lib/lazy/lazy_library.h"

// Each wrapper looks up its own name in the library named by VELMORA_ARCHIVE_SONAME. The lookup
// runs once per function, and its result is kept, null included, so a library that is missing on
// the first call stays missing for the rest of the run.
#define VELMORA_ARCHIVE(name) VELMORA_LAZY_FUNCTION(VELMORA_ARCHIVE_SONAME, name)

extern "C" {

// These definitions carry libarchive's own names with C linkage. The real function is found
// through the loaded library's handle, not through these definitions. A null reader here looks the
// same as libarchive failing to allocate one.
struct archive* archive_read_new(void)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_new), nullptr);
}

struct archive* archive_write_disk_new(void)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_disk_new), nullptr);
}

// Each int-returning wrapper answers ARCHIVE_FATAL when the function cannot be found, which is the
// code a caller already treats as a hard failure.
int archive_read_free(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_free), ARCHIVE_FATAL, a);
}

int archive_write_free(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_free), ARCHIVE_FATAL, a);
}

int archive_read_support_filter_none(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_support_filter_none), ARCHIVE_FATAL, a);
}

int archive_read_support_format_zip(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_support_format_zip), ARCHIVE_FATAL, a);
}

int archive_read_open_memory(struct archive* a, void const* buffer, size_t size)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_open_memory), ARCHIVE_FATAL, a, buffer, size);
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_next_header), ARCHIVE_FATAL, a, entry);
}

int archive_read_data_block(struct archive* a, void const** buffer, size_t* size, la_int64_t* offset)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_read_data_block), ARCHIVE_FATAL, a, buffer, size, offset);
}

int archive_write_disk_set_options(struct archive* a, int flags)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_disk_set_options), ARCHIVE_FATAL, a, flags);
}

int archive_write_header(struct archive* a, struct archive_entry* entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_header), ARCHIVE_FATAL, a, entry);
}

la_ssize_t archive_write_data_block(struct archive* a, void const* buffer, size_t size, la_int64_t offset)
{
    // ARCHIVE_FATAL is negative, so a missing library reads as a failed write rather than as a
    // byte count.
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_data_block), ARCHIVE_FATAL, a, buffer, size, offset);
}

int archive_write_finish_entry(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_finish_entry), ARCHIVE_FATAL, a);
}

int archive_write_close(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_write_close), ARCHIVE_FATAL, a);
}

// 0 reports no system error number, which leaves the text from archive_error_string as the only
// explanation.
int archive_errno(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_errno), 0, a);
}

// A fixed text, so an error message built after any failed wrapper call still names the cause when
// the library is missing.
char const* archive_error_string(struct archive* a)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_error_string), "libarchive could not be loaded", a);
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_entry_filetype), 0, entry);
}

// Null, as for an entry that has no path name.
char const* archive_entry_pathname(struct archive_entry* entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_entry_pathname), nullptr, entry);
}

void archive_entry_set_pathname(struct archive_entry* entry, char const* path)
{
    velmora::lazy::call_if(VELMORA_ARCHIVE(archive_entry_set_pathname), entry, path);
}

la_int64_t archive_entry_size(struct archive_entry* entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_entry_size), 0, entry);
}

// 0 reads as "size not set", and together with the 0 from archive_entry_size it keeps a missing
// library from reporting any length.
int archive_entry_size_is_set(struct archive_entry* entry)
{
    return velmora::lazy::call_or(VELMORA_ARCHIVE(archive_entry_size_is_set), 0, entry);
}

}
