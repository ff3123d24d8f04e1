#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Minisign signatures (Ed25519) of downloaded updates, checked with libsodium.
namespace framework::updater {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed{true};  // "ED": the file's BLAKE2b-512 hash is signed; "Ed": the file itself
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};  // over the signature and the trusted comment
};

// Accepts the public-key file (comment line and key line), that file as base64 text (the form
// of the configuration), or the key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the signature file (four lines) or that file as base64 text (the form of the feed).
Result<Signature> parse_signature(std::string_view text);

// Checks the file against the signature and the signature's trusted comment against the key.
Result<void> verify_file(const PublicKey &key, const Signature &signature, const std::filesystem::path &file);

std::string key_id_text(const std::array<unsigned char, 8> &key_id);

}  // namespace framework::updater
