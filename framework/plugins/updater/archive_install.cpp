/*
 * Installs an update by unpacking a compressed tar into a staging folder and then renaming file
 * after file into place. Unpacking checks an entry's name and type before writing it and passes on
 * the list of regular files; the replacement step works from that list alone. Old files are kept
 * as hard links in a backup folder, so a failure midway can be undone in reverse order. Both work
 * folders sit inside the install folder because rename and link cannot cross file systems.
 */
#include "archive_install.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.hpp"

namespace framework::updater {
namespace fs = std::filesystem;
namespace {

// Both names begin with the prefix that safe_relative() refuses, so an entry cannot claim them at
// the top level. Keep the three strings in step.
constexpr std::string_view staging_name = ".velmor-update-staging";
constexpr std::string_view backup_name = ".velmor-update-backup";

Error install_error(std::string detail)
{
    return Error{ErrorCode::Io, std::string{messages::install_failed_prefix} + detail};
}

Error errno_error(std::string_view what, const fs::path &path)
{
    return install_error(std::string{what} + " " + path.string() + ": " + std::strerror(errno));
}

// A relative path that stays inside the folder, or nothing.
std::optional<fs::path> safe_relative(std::string_view name)
{
    // Tar tools often write "./bin/" for a folder; stripping both ends turns it into "bin".
    while (name.starts_with("./"))
        name.remove_prefix(2);
    while (name.ends_with("/"))
        name.remove_suffix(1);
    // An empty path stands for the archive's root and differs from nullopt, which means refused.
    // "./" ends up here, and unpack() skips it.
    if (name.empty() || name == ".")
        return fs::path{};
    fs::path path{std::string{name}};
    if (path.is_absolute())
        return std::nullopt;
    // Compares whole components, so "a/../b" is refused while "a..b" is accepted.
    for (const auto &part : path)
        if (part == ".." || part.empty())
            return std::nullopt;
    // Looks at the first component alone, since the work folders lie directly in the install
    // folder.
    if (path.begin()->string().starts_with(".velmor-update-"))
        return std::nullopt;
    return path;
}

void sync_folder(const fs::path &folder)
{
    // Flushing a folder makes the renames in it last through a crash. This is best effort: a
    // folder that cannot be opened is passed over.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

Result<void> write_entry(archive *reader, const fs::path &target, mode_t mode)
{
    // O_EXCL makes a file that is listed twice in the archive fail instead of overwriting the
    // first. The mask drops setuid, setgid and sticky bits and the owner keeps read and write:
    // 04755 becomes 0755 and 0444 becomes 0644, before the umask applies.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode & 0777) | 0600);
    if (fd < 0)
        return errno_error("cannot create", target);
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            ::close(fd);
            return Error{ErrorCode::InvalidArgument, std::string{messages::not_an_archive}};
        }
        // Blocks carry their own offset because a sparse file can skip ranges; seeking past a gap
        // leaves a hole that reads as zeros.
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            ::close(fd);
            return errno_error("cannot write", target);
        }
        const char *data = static_cast<const char *>(block);
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped and
        // retries after a signal.
        while (size > 0) {
            auto written = ::write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                ::close(fd);
                return errno_error("cannot write", target);
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    // The data is flushed before replace_files() renames the file, so that the new name does not
    // reach the disk ahead of its content.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return errno_error("cannot write", target);
    return {};
}

struct ArchiveCloser {
    void operator()(archive *reader) const { archive_read_free(reader); }
};

// Unpacks into `staging`; answers with the files it holds, relative to it.
Result<std::vector<fs::path>> unpack(const fs::path &file, const fs::path &staging)
{
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    // With gzip and tar as the enabled formats, a zip file, for example, is turned away as not an
    // archive.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        return Error{ErrorCode::InvalidArgument, std::string{messages::not_an_archive}};

    std::vector<fs::path> files;
    archive_entry *entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // After ARCHIVE_WARN the entry is still usable, so only the harder failures end the
        // unpacking.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return Error{ErrorCode::InvalidArgument, std::string{messages::not_an_archive}};
        const char *name = archive_entry_pathname(entry);
        auto relative = safe_relative(name ? name : "");
        if (!relative)
            return Error{ErrorCode::Denied, std::string{messages::unsafe_entry_prefix} + (name ? name : "")};
        auto type = archive_entry_filetype(entry);
        // A hard link in a tar can report the type of a regular file, so the type test alone would
        // let it through.
        bool hard_link = archive_entry_hardlink(entry) != nullptr;
        if ((type != AE_IFREG && type != AE_IFDIR) || hard_link)
            return Error{ErrorCode::Denied, std::string{messages::unsupported_entry_prefix} + (name ? name : "")};
        if (relative->empty())
            continue;
        std::error_code error;
        auto target = staging / *relative;
        if (type == AE_IFDIR) {
            fs::create_directories(target, error);
            if (error)
                return install_error(error.message());
            continue;
        }
        fs::create_directories(target.parent_path(), error);
        if (error)
            return install_error(error.message());
        auto written = write_entry(reader.get(), target, archive_entry_perm(entry));
        if (!written)
            return written.error();
        // Folders are not listed, so a folder in the archive that holds no file is created in
        // staging but never reaches the install folder.
        files.push_back(*relative);
    }
    if (files.empty())
        return Error{ErrorCode::InvalidArgument, std::string{messages::not_an_archive}};
    return files;
}

struct Replaced {
    fs::path target;
    fs::path backup;  // empty when there was no old file
};

void roll_back(const std::vector<Replaced> &done)
{
    // Goes backwards so that the last change is undone first. Renaming the backup over the target
    // brings back the old file itself, with its mode; a file that had no predecessor is removed,
    // though folders made for it stay.
    for (auto at = done.rbegin(); at != done.rend(); ++at) {
        if (at->backup.empty())
            ::unlink(at->target.c_str());
        else
            ::rename(at->backup.c_str(), at->target.c_str());
    }
}

Result<void> replace_files(const std::vector<fs::path> &files, const fs::path &staging, const fs::path &backups,
                           const fs::path &install_dir)
{
    std::vector<Replaced> done;
    for (const auto &relative : files) {
        auto target = install_dir / relative;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        Replaced step{target, {}};
        // symlink_status() does not follow links, so a dangling symbolic link also counts as an
        // old file and gets a backup.
        if (fs::exists(fs::symlink_status(target))) {
            step.backup = backups / relative;
            fs::create_directories(step.backup.parent_path(), error);
            // A hard link gives the old file a second name while the first stays in place, so the
            // program file is never absent. On failure this target is still untouched, and rolling
            // back the earlier steps is enough.
            if (error || ::link(target.c_str(), step.backup.c_str()) != 0) {
                auto failure = error ? install_error(error.message()) : errno_error("cannot keep", target);
                roll_back(done);
                return failure;
            }
        }
        // rename() swaps the name in one step, and a process that runs the old file keeps its old
        // content.
        if (::rename((staging / relative).c_str(), target.c_str()) != 0) {
            auto failure = errno_error("cannot replace", target);
            if (!step.backup.empty())
                ::unlink(step.backup.c_str());
            roll_back(done);
            return failure;
        }
        // Recorded only after the rename has succeeded, so roll_back() touches just the targets
        // that really changed.
        done.push_back(std::move(step));
    }
    for (const auto &step : done)
        sync_folder(step.target.parent_path());
    return {};
}

}  // namespace

Result<void> install_archive(const fs::path &archive, const fs::path &install_dir)
{
    auto staging = install_dir / staging_name;
    auto backups = install_dir / backup_name;
    std::error_code error;
    // Leftovers of an interrupted run must go first: an old staged file would make O_EXCL fail,
    // and an old backup would make link() fail.
    fs::remove_all(staging, error);
    fs::remove_all(backups, error);
    fs::create_directories(staging, error);
    if (error)
        return install_error(staging.string() + ": " + error.message());

    auto files = unpack(archive, staging);
    // When unpacking fails, its error is passed on and no program file has been touched.
    Result<void> outcome = files ? replace_files(*files, staging, backups, install_dir) : Result<void>{files.error()};
    // Runs after success and failure alike, and only once any rollback is done, since that needs
    // the backups. Errors here do not change the outcome.
    fs::remove_all(staging, error);
    fs::remove_all(backups, error);
    sync_folder(install_dir);
    return outcome;
}

}  // namespace framework::updater
