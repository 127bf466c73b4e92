/*
 * Makes the per-run token from 24 bytes of /dev/urandom written as 48 hex digits, and compares two
 * tokens without stopping early.
 */
#include <shell/bridge/token.h>
#include <shell/setup_failure.h>

#include <cstdio>

namespace shell {

std::string random_token()
{
    unsigned char bytes[24];
    // GLib's random source is not for secrets; the kernel's is.
    FILE* random = std::fopen("/dev/urandom", "rb");
    // A short read fails too: fewer bytes would leave part of the token unset.
    if (!random || std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) {
        if (random)
            std::fclose(random);
        setup_failure("cannot read the system's random source");
    }
    std::fclose(random);
    static char const hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b)
{
    if (b.size() != a.size())
        return false;
    // The XOR of every position is gathered, so the loop runs the full length whether the first or
    // last byte differs.
    unsigned char diff = 0;
    for (size_t i = 0; i < b.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}
