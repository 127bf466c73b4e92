// Build-time tool of scripts/package.sh: the update package (the installer
// with the new version's files appended) and the manifest the updater reads.
//   make_package package OUT INSTALLER MODE:PATH=SOURCE...
//   make_package manifest OUT VERSION PUB_DATE URL SIGNATURE_FILE

#include "src/lib/install/payload.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace velmora::install;

// Ends the tool with status 1 after one line on standard error.
[[noreturn]] void die(std::string const& text)
{
    std::fprintf(stderr, "make_package: %s\n", text.c_str());
    std::exit(1);
}

std::vector<std::uint8_t> read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path);
    // Reads the whole file as raw bytes; an empty file gives an empty vector.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Written whole or not at all.
void write_file(std::string const& path, std::span<std::uint8_t const> bytes, std::filesystem::perms perms)
{
    // The temporary sits beside the target, so the rename stays within one directory and replaces
    // the target in one step.
    auto temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            die("cannot write " + temporary);
    }
    // Modes are set before the rename so the final name never carries the default ones.
    std::filesystem::permissions(temporary, perms);
    std::filesystem::rename(temporary, path);
}

std::string base64(std::span<std::uint8_t const> bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length counts the NUL that sodium_bin2base64 writes; dropping it keeps only the text,
    // e.g. 64 bytes count 89 and keep 88.
    out.resize(out.size() - 1);
    return out;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "package") {
        std::vector<PackedFile> files;
        for (std::size_t i = 3; i < args.size(); ++i) {
            auto colon = args[i].find(':');
            // The '=' is sought from the colon on, so 755:bin/app=out/app gives mode 755, path
            // bin/app and source out/app; the path can't hold '=', but the source may hold
            // anything.
            auto equals = args[i].find('=', colon == std::string::npos ? 0 : colon);
            if (colon == std::string::npos || equals == std::string::npos)
                die("expected MODE:PATH=SOURCE, got " + args[i]);
            PackedFile file;
            // Parsed as octal; a non-numeric mode makes std::stoul throw, which ends the tool.
            file.mode = static_cast<std::uint32_t>(std::stoul(args[i].substr(0, colon), nullptr, 8));
            file.path = args[i].substr(colon + 1, equals - colon - 1);
            file.bytes = read_file(args[i].substr(equals + 1));
            files.push_back(std::move(file));
        }
        auto package = make_package(read_file(args[2]), files);
        if (package.is_error())
            die(package.error_text());
        using std::filesystem::perms;
        // Written rwxr-xr-x so the package, an installer with files appended, can be run.
        write_file(args[1], package.value(), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
        return 0;
    }
    if (args.size() == 6 && args[0] == "manifest") {
        // Only the exact six-argument form gets here; the signature file's bytes are embedded
        // base64-encoded under the single linux-x86_64 platform entry.
        auto signature = read_file(args[5]);
        nlohmann::ordered_json manifest = {
            { "version", args[2] },
            { "pub_date", args[3] },
            { "platforms", { { "linux-x86_64", { { "url", args[4] }, { "signature", base64(signature) } } } } },
        };
        // Indented by two with a final newline; ordered_json keeps the keys in the order written
        // above.
        auto text = manifest.dump(2) + "\n";
        using std::filesystem::perms;
        write_file(args[1], std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
        return 0;
    }
    die("usage: make_package package OUT INSTALLER MODE:PATH=SOURCE... | manifest OUT VERSION PUB_DATE URL SIGNATURE_FILE");
}
