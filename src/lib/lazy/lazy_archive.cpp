// The libarchive functions the installer calls, each loading libarchive on
// first use. A missing library answers as a failed archive.
#include <archive.h>
#include <archive_entry.h>

#include "src/lib/lazy/lazy_library.h"

#define VELMORA_ARCHIVE(name) ([] {                                                                   \
    static auto* const real = reinterpret_cast<decltype(&::name)>(velmora::lazy::symbol(VELMORA_ARCHIVE_SONAME, #name)); \
    return real;                                                                                        \
}())

extern "C" {

struct archive* archive_read_new(void)
{
    auto* real = VELMORA_ARCHIVE(archive_read_new);
    return real ? real() : nullptr;
}

struct archive* archive_write_disk_new(void)
{
    auto* real = VELMORA_ARCHIVE(archive_write_disk_new);
    return real ? real() : nullptr;
}

int archive_read_free(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_read_free);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_write_free(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_write_free);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_none(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_read_support_filter_none);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_zip(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_read_support_format_zip);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_read_open_memory(struct archive* a, void const* buffer, size_t size)
{
    auto* real = VELMORA_ARCHIVE(archive_read_open_memory);
    return real ? real(a, buffer, size) : ARCHIVE_FATAL;
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry)
{
    auto* real = VELMORA_ARCHIVE(archive_read_next_header);
    return real ? real(a, entry) : ARCHIVE_FATAL;
}

int archive_read_data_block(struct archive* a, void const** buffer, size_t* size, la_int64_t* offset)
{
    auto* real = VELMORA_ARCHIVE(archive_read_data_block);
    return real ? real(a, buffer, size, offset) : ARCHIVE_FATAL;
}

int archive_write_disk_set_options(struct archive* a, int flags)
{
    auto* real = VELMORA_ARCHIVE(archive_write_disk_set_options);
    return real ? real(a, flags) : ARCHIVE_FATAL;
}

int archive_write_header(struct archive* a, struct archive_entry* entry)
{
    auto* real = VELMORA_ARCHIVE(archive_write_header);
    return real ? real(a, entry) : ARCHIVE_FATAL;
}

la_ssize_t archive_write_data_block(struct archive* a, void const* buffer, size_t size, la_int64_t offset)
{
    auto* real = VELMORA_ARCHIVE(archive_write_data_block);
    return real ? real(a, buffer, size, offset) : ARCHIVE_FATAL;
}

int archive_write_finish_entry(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_write_finish_entry);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_write_close(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_write_close);
    return real ? real(a) : ARCHIVE_FATAL;
}

int archive_errno(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_errno);
    return real ? real(a) : 0;
}

char const* archive_error_string(struct archive* a)
{
    auto* real = VELMORA_ARCHIVE(archive_error_string);
    return real ? real(a) : "libarchive could not be loaded";
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry)
{
    auto* real = VELMORA_ARCHIVE(archive_entry_filetype);
    return real ? real(entry) : 0;
}

char const* archive_entry_pathname(struct archive_entry* entry)
{
    auto* real = VELMORA_ARCHIVE(archive_entry_pathname);
    return real ? real(entry) : nullptr;
}

void archive_entry_set_pathname(struct archive_entry* entry, char const* path)
{
    if (auto* real = VELMORA_ARCHIVE(archive_entry_set_pathname))
        real(entry, path);
}

la_int64_t archive_entry_size(struct archive_entry* entry)
{
    auto* real = VELMORA_ARCHIVE(archive_entry_size);
    return real ? real(entry) : 0;
}

int archive_entry_size_is_set(struct archive_entry* entry)
{
    auto* real = VELMORA_ARCHIVE(archive_entry_size_is_set);
    return real ? real(entry) : 0;
}

}
