// Minisign key and signature decoding: the input is split into a package, a
// signature text and a key text at its first two NUL bytes.
#include "src/lib/updater/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto first = input.find('\0');
    auto second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    std::string_view signature = input.substr(0, first);
    std::string_view key = first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
    std::string_view package = second == std::string_view::npos ? std::string_view() : input.substr(second + 1);
    std::span<std::uint8_t const> bytes(reinterpret_cast<std::uint8_t const*>(package.data()), package.size());
    (void)velmora::updater::verify_signature(bytes, signature, key);
    return 0;
}
