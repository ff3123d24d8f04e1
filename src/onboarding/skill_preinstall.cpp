/*
 * Installs the shipped skills below the user's skill folder, from a gzip-compressed tar archive
 * when there is one, else from a JSON list. preinstall_skills creates and opens the target folder,
 * picks the source and passes the open FolderHandle on, so skill files are written through its
 * link-refusing calls. Both routes turn names into path pieces with entry_pieces, which turns down
 * paths that must not be written. An entry that cannot be written is skipped without stopping the
 * rest; an unreadable source ends the run with an error, and files written by then stay.
 */
#include "onboarding/skill_preinstall.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "files/utf8.hpp"
#include "framework/json.hpp"
#include "onboarding/folder_handle.hpp"
#include "onboarding/messages.hpp"

namespace velmor::onboarding {

namespace fs = std::filesystem;
using framework::Error;
using framework::ErrorCode;
using framework::Json;

namespace {

Error failure(std::string_view prefix, const std::string &detail)
{
    return Error{ErrorCode::Io, std::string{prefix} + detail};
}

// Keeps empty pieces: "a//b/" gives "a", "", "b" and "". Empty text gives one empty piece, so the
// result is never empty and front() may be used on it.
std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        pieces.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos)
            return pieces;
        start = slash + 1;
    }
}

// The pieces of an entry's path below the skill folder; the first is the skill's name. Nothing
// for entries that are skipped: the root, macOS and Python leftovers, absolute paths and any ".." piece.
std::optional<std::vector<std::string>> entry_pieces(std::string path)
{
    if (path == "./")
        return std::nullopt;
    // Tested before the leading "./" is cut off, since both patterns begin with a slash:
    // "./.DS_Store" matches here but no longer would as ".DS_Store".
    if (path.find("/.DS_Store") != std::string::npos || path.find("/__pycache__/") != std::string::npos)
        return std::nullopt;
    while (path.starts_with("./"))
        path.erase(0, 2);
    auto raw = split(path);
    // An empty first piece means the path began with a slash. Cutting "./" first matters:
    // ".//etc/x" has become "/etc/x" by now and is refused.
    if (raw.front().empty() || raw.front() == ".")
        return std::nullopt;
    // "demo/./lib//run.sh" becomes demo, lib, run.sh. A returned list holds at least the first
    // piece, which was checked above.
    std::vector<std::string> pieces;
    for (auto &piece : raw) {
        if (piece == "..")
            return std::nullopt;
        if (!piece.empty() && piece != ".")
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool is_enc_name(const std::string &name)
{
    if (name.size() != 9)
        return false;
    std::string lower;
    for (char c : name)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "skill.enc";
}

struct ArchiveCloser {
    void operator()(archive *reader) const { archive_read_free(reader); }
};

std::string archive_text(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? std::string{text} : std::string{"unknown error"};
}

// One regular file: its folders are made below the skill folder, then it is written whole.
bool write_entry(const FolderHandle &root, const std::vector<std::string> &pieces, const std::string &data)
{
    // For demo/lib/run.sh the folders are demo and lib and the name is run.sh. The list must not
    // be empty, or size() - 1 would wrap around.
    std::span<const std::string> folders{pieces.data(), pieces.size() - 1};
    auto parent = root.descend(folders);
    if (!parent)
        return false;
    const auto &name = pieces.back();
    // The plain text is removed only after this write has succeeded, so a failed write leaves it
    // in place.
    if (!parent->write_file(name, data))
        return false;
    // A skill that now ships its encrypted text drops the plain one an older fallback wrote.
    if (is_enc_name(name))
        parent->remove_entry("SKILL.md");
    return true;
}

framework::Result<std::uint32_t> unpack_archive(const FolderHandle &root, const fs::path &file, std::ostream &out)
{
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return failure(messages::open_archive, std::system_category().message(errno));
    std::unique_ptr<archive, ArchiveCloser> reader{archive_read_new()};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // archive_read_open_fd leaves the descriptor to its caller, so it is closed by hand on this
    // way out and after the loop.
    if (archive_read_open_fd(reader.get(), descriptor, 64 * 1024) != ARCHIVE_OK) {
        auto text = archive_text(reader.get());
        ::close(descriptor);
        return failure(messages::read_entries, text);
    }

    // A set, so a skill with several files counts once: demo/SKILL.md and demo/run.sh add one.
    std::set<std::string> written;
    std::optional<std::string> damage;
    std::string data;
    while (!damage) {
        archive_entry *entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are let through, as the entry can still be used; only the worse codes, which
        // are lower numbers, count as damage.
        if (status < ARCHIVE_WARN) {
            damage = archive_text(reader.get());
            break;
        }
        // The UTF-8 form is null when the name cannot be converted; the raw bytes are then taken
        // and lossy_utf8 replaces what is invalid.
        const char *raw_path = archive_entry_pathname_utf8(entry);
        if (!raw_path)
            raw_path = archive_entry_pathname(entry);
        if (!raw_path)
            continue;
        auto pieces = entry_pieces(files::lossy_utf8(raw_path));
        if (!pieces)
            continue;

        const auto type = archive_entry_filetype(entry);
        // Makes the folder even when no file follows in it, but does not count it as a skill.
        if (type == AE_IFDIR) {
            (void)root.descend(*pieces);
            continue;
        }
        // Links and special files carry no content of a skill and could point outside the folder.
        if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            continue;

        // The whole file is gathered in memory before it is written, so an entry whose data breaks
        // off does not truncate a file that is already installed.
        data.clear();
        char buffer[64 * 1024];
        while (true) {
            la_ssize_t step = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (step == 0)
                break;
            if (step < 0) {
                damage = archive_text(reader.get());
                break;
            }
            data.append(buffer, static_cast<std::size_t>(step));
        }
        if (damage)
            break;
        if (write_entry(root, *pieces, data))
            written.insert(pieces->front());
    }
    ::close(descriptor);

    if (damage) {
        out << "❌ The skills archive is damaged; " << written.size() << " skills were written before it: " << *damage
            << "\n";
        return failure(messages::read_entries, *damage);
    }
    auto count = static_cast<std::uint32_t>(written.size());
    out << "✅ Preinstalled " << count << " skills from tar.gz (with scripts)\n";
    return count;
}

std::string text_field(const Json &element, const char *key)
{
    if (!element.is_object())
        return {};
    auto it = element.find(key);
    if (it == element.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

framework::Result<std::uint32_t> install_fallback(const FolderHandle &root, const fs::path &file, std::ostream &out)
{
    std::error_code error;
    if (!fs::exists(file, error))
        return 0u;
    std::ifstream input{file, std::ios::binary};
    std::stringstream text;
    text << input.rdbuf();
    // An empty file passes this test and is turned down by the parser below. Streams need not set
    // errno, so EIO stands in when it is zero.
    if (!input)
        return failure(messages::read_fallback, std::system_category().message(errno ? errno : EIO));
    Json list = Json::parse(text.str(), nullptr, false);
    if (list.is_discarded())
        return failure(messages::parse_fallback, "the file does not hold valid JSON");
    if (!list.is_array())
        return failure(messages::parse_fallback, "expected a JSON array of skills");

    std::uint32_t count = 0;
    for (const auto &element : list) {
        bool has_content = element.is_object() && element.contains("content") && element["content"].is_string();
        auto name = text_field(element, "name");
        auto content = text_field(element, "content");
        if (!has_content || name.empty() || content.empty() || name.front() == '/')
            continue;
        // Names follow the same rules as archive paths, so "../x" is skipped and "group/demo"
        // becomes a nested folder.
        auto pieces = entry_pieces(name);
        if (!pieces || pieces->empty())
            continue;
        auto folder = root.descend(*pieces);
        if (!folder)
            continue;
        auto body = "---\nname: " + name + "\ndescription: " + text_field(element, "description") + "\n---\n\n" + content;
        if (folder->write_file("SKILL.md", body))
            ++count;
    }
    out << "✅ Preinstalled " << count << " skills from JSON (SKILL.md only)\n";
    return count;
}

}  // namespace

fs::path skill_folder(const fs::path &home) { return home / ".config" / "velmor" / "skill"; }

fs::path skills_archive(const fs::path &resource_dir) { return resource_dir / "preinstall-skills.tar.gz"; }

fs::path skills_fallback_list(const fs::path &resource_dir) { return resource_dir / "preinstall-skills.json"; }

framework::Result<std::uint32_t> preinstall_skills(const fs::path &home, const fs::path &resource_dir, std::ostream &out)
{
    const auto folder = skill_folder(home);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return failure(messages::create_skills_dir, error.message());
    auto root = FolderHandle::open(folder);
    if (!root)
        return failure(messages::create_skills_dir, root.error().message);

    // Without this test the archive path would be relative, just "preinstall-skills.tar.gz", and
    // would be looked up in the current working folder.
    if (resource_dir.empty())
        return failure(messages::resource_dir, "the application has no resource folder");
    const auto archive_file = skills_archive(resource_dir);
    out << "🔍 Looking for skills tar.gz at: " << archive_file.string() << "\n";
    // Once an archive is there its result is final: a damaged one returns its error and the JSON
    // list is not tried.
    if (fs::exists(archive_file, error)) {
        out << "✅ Found tar.gz, extracting skills with scripts...\n";
        return unpack_archive(*root, archive_file, out);
    }
    out << "⚠️ tar.gz not found, falling back to JSON\n";
    return install_fallback(*root, skills_fallback_list(resource_dir), out);
}

}  // namespace velmor::onboarding
