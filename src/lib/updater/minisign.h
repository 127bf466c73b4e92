#pragma once

// Verifies a package against a minisign signature and public key, both given
// as base64 of the files the minisign tool writes. Accepts legacy ("Ed") and
// prehashed ("ED", BLAKE2b-512) signatures.

#include <base/error_or.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::updater {

// Any thread; needs nothing but the arguments.
base::ErrorOr<void> verify_signature(std::span<std::uint8_t const> package, std::string_view signature_base64,
    std::string_view public_key_base64);

}
