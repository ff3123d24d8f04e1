/*
 * Reads minisign public keys and signatures from text and checks a file against them with
 * libsodium. The parsers accept several wrappings of the same data and reduce them to fixed-size
 * arrays, testing the decoded length before copying. Verification takes both parsed values,
 * compares the key ids, checks the file and last checks the trusted comment. Bad text, an
 * unreadable file and a failed check all come back as Error results.
 */
#include "minisign.hpp"

#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <sodium.h>

#include "framework/base64.hpp"
#include "messages.hpp"

namespace framework::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines are kept so that positions
// still count, and a final newline adds no extra line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text)
{
    // The cast is needed because isspace() is undefined for negative values, which a plain char
    // can have.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<PublicKey> key_from_line(std::string_view line)
{
    auto bytes = base64::decode(trim(line));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2
    // and 10 below.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<PublicKey> key_from_file(std::string_view text)
{
    for (auto line : lines_of(text)) {
        if (trim(line).empty() || line.starts_with(untrusted_prefix))
            continue;
        // The first line that is neither blank nor a comment decides; if it is no key, later lines
        // are not tried.
        return key_from_line(line);
    }
    return std::nullopt;
}

Error bad_signature_text() { return Error{ErrorCode::InvalidArgument, std::string{messages::malformed_signature}}; }

std::optional<std::array<unsigned char, crypto_generichash_BYTES_MAX>> blake2b_of(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Reading in blocks of 64 KiB keeps memory use the same for an update of whatever size.
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and fails the stream, yet its bytes still count, so
        // gcount() is hashed before the loop tests again. A file of 100000 bytes gives 65536 and
        // then 34464.
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors only.
    if (in.bad())
        return std::nullopt;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::optional<std::string> read_file(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8> &key_id)
{
    // Shown the way minisign prints it: the id read as a little-endian number, in hex.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Starting from the last byte puts the highest one first: the bytes 01 02 03 04 05 06 07 08
    // become "0807060504030201".
    for (auto at = key_id.rbegin(); at != key_id.rend(); ++at) {
        text += digits[*at >> 4];
        text += digits[*at & 0xf];
    }
    return text;
}

Result<PublicKey> parse_public_key(std::string_view text)
{
    text = trim(text);
    // The forms are tried from the narrowest on. A whole file in base64 also decodes here, but
    // fails the test for 42 bytes and "Ed" and falls through to the last attempt.
    if (auto key = key_from_line(text))
        return *key;
    if (auto key = key_from_file(text))
        return *key;
    if (auto decoded = base64::decode(text))
        if (auto key = key_from_file(*decoded))
            return *key;
    return Error{ErrorCode::InvalidArgument, std::string{messages::bad_public_key}};
}

Result<Signature> parse_signature(std::string_view text)
{
    // Declared out here because `text` and later `lines` may be views into it until the trusted
    // comment has been copied.
    std::string decoded;
    text = trim(text);
    if (!text.starts_with(untrusted_prefix)) {
        auto bytes = base64::decode(text);
        if (!bytes)
            return bad_signature_text();
        decoded = std::move(*bytes);
        text = decoded;
    }
    auto lines = lines_of(text);
    // The order of the lines is fixed: comment, signature, trusted comment, global signature.
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return bad_signature_text();

    auto first = base64::decode(trim(lines[1]));
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!first || first->size() != 74 || (first->compare(0, 2, "ED") != 0 && first->compare(0, 2, "Ed") != 0))
        return bad_signature_text();
    auto global = base64::decode(trim(lines[3]));
    if (!global || global->size() != 64)
        return bad_signature_text();

    Signature signature;
    // The two marks differ only in the case of the second letter, and that decides what
    // verify_file() checks.
    signature.prehashed = first->compare(0, 2, "ED") == 0;
    std::memcpy(signature.key_id.data(), first->data() + 2, 8);
    std::memcpy(signature.signature.data(), first->data() + 10, 64);
    // Not trimmed, because these exact bytes are signed; dropping a trailing space would make the
    // global signature fail.
    signature.trusted_comment = std::string{lines[2].substr(trusted_prefix.size())};
    std::memcpy(signature.global_signature.data(), global->data(), 64);
    return signature;
}

Result<void> verify_file(const PublicKey &key, const Signature &signature, const std::filesystem::path &file)
{
    // Returns 1 when the library is already running, so calling it for each file is fine and only
    // a negative value is a failure.
    if (sodium_init() < 0)
        return Error{ErrorCode::Internal, std::string{messages::crypto_unavailable}};
    // Comparing ids first gives a message that names both keys. Equal ids prove nothing yet; the
    // signature check below decides.
    if (signature.key_id != key.key_id)
        return Error{ErrorCode::Denied, std::string{messages::wrong_key_prefix} + key_id_text(signature.key_id) +
                                            std::string{messages::wrong_key_middle} + key_id_text(key.key_id) + "."};

    int verdict = -1;
    if (signature.prehashed) {
        auto hash = blake2b_of(file);
        if (!hash)
            return Error{ErrorCode::Io, std::string{messages::unreadable_download}};
        verdict = crypto_sign_verify_detached(signature.signature.data(), hash->data(), hash->size(), key.key.data());
    } else {
        // Here the signature covers the file itself, and the libsodium call wants it in one
        // buffer, so the whole file is held in memory.
        auto content = read_file(file);
        if (!content)
            return Error{ErrorCode::Io, std::string{messages::unreadable_download}};
        verdict = crypto_sign_verify_detached(signature.signature.data(),
                                              reinterpret_cast<const unsigned char *>(content->data()),
                                              content->size(), key.key.data());
    }
    if (verdict != 0)
        return Error{ErrorCode::Denied, std::string{messages::signature_mismatch}};

    // The global signature covers the 64 signature bytes followed directly by the comment, which
    // ties the comment to this one signature.
    std::string global_message(reinterpret_cast<const char *>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char *>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return Error{ErrorCode::Denied, std::string{messages::trusted_comment_mismatch}};
    return {};
}

}  // namespace framework::updater
