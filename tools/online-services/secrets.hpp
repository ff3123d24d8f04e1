#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace online_services {

// Passwords are kept only as Argon2id hashes with their own random salt (libsodium's string form).
// Each hash takes 64 MiB, so at most `concurrent_password_hashes` run at once; the others wait.
std::optional<std::string> hash_password(std::string_view password);
bool verify_password(const std::string &hash, std::string_view password);

inline constexpr std::size_t concurrent_password_hashes = 4;
// The most hashes that ran at the same time since the start.
std::size_t password_hash_peak();

// A random text of `length` characters drawn uniformly from `alphabet`.
std::string random_text(std::size_t length, std::string_view alphabet);
std::string random_token();  // "sk-" + 48 letters and digits
std::string random_digits(std::size_t length);

// Hex of a keyed-free BLAKE2b digest, for values kept only to be compared (session ids, SMS codes).
std::string digest_hex(std::string_view value);
std::string sha256_hex(std::string_view data);

bool equal_constant_time(std::string_view a, std::string_view b);

// Must run once before any of the above.
bool init_secrets();

}  // namespace online_services
