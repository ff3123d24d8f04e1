/*
 * Keeps the updater's error texts in one place as compile-time constants. Some are whole
 * sentences; others are fragments that the caller completes with a detail, so their leading and
 * trailing spaces are part of the text.
 */
#pragma once

#include <string_view>

// The updater's texts, as the page (and a person) reads them.
namespace framework::updater::messages {
inline constexpr std::string_view bad_public_key = "The updater's public key is not a valid minisign public key.";
inline constexpr std::string_view malformed_signature = "The update's signature is not a valid minisign signature.";
inline constexpr std::string_view crypto_unavailable = "The signature library could not be started.";
// verify_file() joins this with the signature's key id, the middle part, the updater's key id and
// a full stop.
inline constexpr std::string_view wrong_key_prefix = "The update was signed with the key ";
inline constexpr std::string_view wrong_key_middle = ", not with the updater's key ";
// The claim that nothing was installed holds because download() checks the file before it returns
// a path to install.
inline constexpr std::string_view signature_mismatch =
    "The update's signature does not match the downloaded file; nothing was installed.";
inline constexpr std::string_view trusted_comment_mismatch =
    "The trusted comment of the update's signature was altered; nothing was installed.";
inline constexpr std::string_view unreadable_download = "The downloaded update could not be read.";
inline constexpr std::string_view no_endpoints = "No update endpoints are configured.";
inline constexpr std::string_view no_pubkey = "No public key is configured for checking updates.";
inline constexpr std::string_view no_valid_feed = "Could not fetch a valid release JSON from the remote";
// download_for() adds the key and a full stop, giving for example "... for the platform
// linux-x86_64."
inline constexpr std::string_view no_platform_prefix = "The release has no download for the platform ";
inline constexpr std::string_view download_status_prefix = "Download request failed with status: ";
inline constexpr std::string_view download_failed_prefix = "Download failed: ";
inline constexpr std::string_view unknown_update = "The update was not found; check for updates again.";
inline constexpr std::string_view not_downloaded = "The update has not been downloaded yet.";
// Also used when reading fails partway through unpacking, which is still before the first program
// file is replaced.
inline constexpr std::string_view not_an_archive = "The update is not a valid tar.gz archive; nothing was installed.";
inline constexpr std::string_view unsafe_entry_prefix = "The update contains an entry outside the program folder: ";
inline constexpr std::string_view unsupported_entry_prefix = "The update contains an entry that is not a file or a folder: ";
inline constexpr std::string_view install_failed_prefix = "Installing the update failed: ";
}  // namespace framework::updater::messages
