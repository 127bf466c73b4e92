/*
 * Writes and reads the package layout described in payload.h. make_package copies the installer,
 * appends one entry per file and ends with the trailer. read_payload finds the trailer at a fixed
 * distance from the end, checks its offset and count, then walks the entries with Reader, whose
 * every read is bounded by the bytes left. Paths pass is_packable_path both when packing and when
 * reading, and the entries must end exactly where the trailer starts.
 */
#include "src/lib/install/payload.h"

#include <cstring>

namespace velmora::install {

namespace {

// The 16-character mark plus two u64 numbers, offset and count: 32 bytes.
constexpr std::size_t trailer_size = payload_mark.size() + 16;

base::Error broken(std::string_view why) { return base::Error::from("the package is damaged: " + std::string(why)); }

// Writes the low `bytes` bytes of `value`, least significant first: 0x0102 with 4 bytes gives 02
// 01 00 00; higher bytes are dropped.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads from a bounded span; every read says whether it fit.
class Reader {
public:
    explicit Reader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }
    bool number(std::uint64_t& value, int bytes)
    {
        // Compares against what is left instead of adding to m_at, so a huge request cannot wrap;
        // on failure neither value nor position changes.
        if (m_bytes.size() - m_at < static_cast<std::size_t>(bytes))
            return false;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t(m_bytes[m_at + i]) << (8 * i);
        m_at += bytes;
        return true;
    }
    bool take(std::uint64_t size, std::span<std::uint8_t const>& out)
    {
        // `size` comes from the package itself, so a hostile 2^40 simply fails here; `out` views
        // the package bytes without copying them.
        if (m_bytes.size() - m_at < size)
            return false;
        out = m_bytes.subspan(m_at, size);
        m_at += size;
        return true;
    }
    bool done() const { return m_at == m_bytes.size(); }

private:
    std::span<std::uint8_t const> m_bytes;
    std::size_t m_at { 0 };
};

}

bool is_packable_path(std::string_view path)
{
    if (path.empty() || path.size() > max_packed_path || path.front() == '/')
        return false;
    std::size_t start = 0;
    // A trailing '/' leaves start equal to the size and yields one more, empty, part, so "bin/" is
    // refused; after the last part start becomes size + 1.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        start = end + 1;
    }
    return true;
}

base::ErrorOr<std::vector<std::uint8_t>> make_package(std::span<std::uint8_t const> installer, std::vector<PackedFile> const& files)
{
    if (files.size() > max_packed_files)
        return base::Error::from("a package holds at most " + std::to_string(max_packed_files) + " files");
    std::vector<std::uint8_t> out(installer.begin(), installer.end());
    auto offset = out.size();
    for (auto const& file : files) {
        if (!is_packable_path(file.path))
            return base::Error::from("not a path a package may hold: " + file.path);
        put(out, file.path.size(), 4);
        out.insert(out.end(), file.path.begin(), file.path.end());
        // Only permission, set-id and sticky bits are kept. The path length fits its 4 bytes
        // because is_packable_path capped it at 512.
        put(out, file.mode & 07777, 4);
        put(out, file.bytes.size(), 8);
        out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    }
    out.insert(out.end(), payload_mark.begin(), payload_mark.end());
    put(out, offset, 8);
    put(out, files.size(), 8);
    return out;
}

base::ErrorOr<std::vector<PackedFile>> read_payload(std::span<std::uint8_t const> package)
{
    if (package.size() < trailer_size)
        return broken("it carries no files");
    auto trailer = package.subspan(package.size() - trailer_size);
    if (std::memcmp(trailer.data(), payload_mark.data(), payload_mark.size()) != 0)
        return broken("it carries no files");
    Reader numbers(trailer.subspan(payload_mark.size()));
    std::uint64_t offset = 0, count = 0;
    (void)numbers.number(offset, 8);
    (void)numbers.number(count, 8);
    auto body_end = package.size() - trailer_size;
    // Checked before the subspan below; capping count at 64 keeps a hostile count from driving the
    // loop.
    if (offset > body_end || count > max_packed_files)
        return broken("its index is out of bounds");

    Reader reader(package.subspan(offset, body_end - offset));
    std::vector<PackedFile> files;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t path_size = 0, mode = 0, size = 0;
        std::span<std::uint8_t const> path, bytes;
        if (!reader.number(path_size, 4) || path_size > max_packed_path || !reader.take(path_size, path))
            return broken("a file name is cut short");
        PackedFile file;
        file.path.assign(path.begin(), path.end());
        // Checked before the mode and size are read, so a path leaving the prefix gets its own
        // message.
        if (!is_packable_path(file.path))
            return broken("it names a file outside the prefix");
        if (!reader.number(mode, 4) || !reader.number(size, 8) || !reader.take(size, bytes))
            return broken(file.path + " is cut short");
        file.mode = static_cast<std::uint32_t>(mode) & 07777;
        file.bytes.assign(bytes.begin(), bytes.end());
        files.push_back(std::move(file));
    }
    // A count smaller than the real number of entries leaves bytes here.
    if (!reader.done())
        return broken("bytes after its last file");
    return files;
}

}
