/*
 * Helpers that build the input of the onboarding tests and describe their outcome. write_tar_gz
 * turns a list of entries into a real archive through libarchive, keeping paths and link targets
 * as given, so tests can include entries that a normal packer would not produce. tree() turns a
 * folder into a sorted list that can be compared with a literal one.
 */
#include "onboarding/test_support.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

namespace velmor::onboarding::testing {

namespace fs = std::filesystem;

std::vector<std::string> tree(const fs::path &root)
{
    std::vector<std::string> found;
    std::error_code error;
    // A missing root sets `error` in the constructor, so the loop is not entered and the list
    // stays empty.
    for (fs::recursive_directory_iterator it{root, error}, end; !error && it != end; it.increment(error)) {
        auto relative = fs::relative(it->path(), root).string();
        // Has to come before the folder test, because is_directory() follows links and would
        // report a link to a folder as a folder.
        if (it->is_symlink())
            relative += " ->";
        else if (it->is_directory())
            relative += "/";
        found.push_back(relative);
    }
    // Directory iteration has no defined order, so comparisons need this.
    std::sort(found.begin(), found.end());
    return found;
}

void write_tar_gz(const fs::path &file, const std::vector<ArchiveEntry> &entries)
{
    archive *writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + file.string());
    for (const auto &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        switch (item.kind) {
        case EntryKind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The tar header precedes the data and carries its length, so the size must be set
            // before the header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
            break;
        case EntryKind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case EntryKind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.data.c_str());
            break;
        case EntryKind::Hardlink:
            // A hard link is an entry with a link target and no content of its own, so no size is
            // set.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.data.c_str());
            break;
        }
        archive_write_header(writer, entry);
        // For links `data` is the target, already stored in the header, so only files have a body.
        if (item.kind == EntryKind::File && !item.data.empty())
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    // Writes the end of the archive and finishes the gzip stream; the file is complete only after
    // this.
    archive_write_close(writer);
    archive_write_free(writer);
}

}  // namespace velmor::onboarding::testing
