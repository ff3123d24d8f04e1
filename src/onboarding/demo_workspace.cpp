/*
 * Puts the shipped demo folder under the home's Documents folder and tells whether something
 * already has its name. `copy_demo_workspace` returns early when a real folder with a marker is
 * there. Otherwise it copies the shipped tree into a hidden sibling, moves whatever holds the demo
 * name aside, and renames the sibling into place, so a copy in progress is not visible under the
 * final name. Failures come back as `Io` errors whose text starts with a prefix from the messages
 * header.
 */
#include "onboarding/demo_workspace.hpp"

#include <ctime>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "onboarding/messages.hpp"

namespace velmor::onboarding {

namespace fs = std::filesystem;
using framework::Error;
using framework::ErrorCode;

namespace {

constexpr std::string_view demo_name = "知舟Demo";
constexpr std::string_view partial_prefix = ".知舟Demo.partial-";

Error failure(std::string_view prefix, const std::string &detail)
{
    return Error{ErrorCode::Io, std::string{prefix} + detail};
}

// Looks at the entry itself and does not follow links, so a dangling link still counts as
// occupying the name. A lookup that fails counts as not occupied.
bool occupied(const fs::path &path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool is_real_folder(const fs::path &path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Hidden folders left by a copy that never finished (the app was closed or crashed meanwhile).
void remove_unfinished_copies(const fs::path &documents)
{
    std::error_code error;
    for (fs::directory_iterator it{documents, error}, end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        // A link with this prefix is left alone, as is a plain file.
        if (name.starts_with(partial_prefix) && is_real_folder(it->path())) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

framework::Result<fs::path> make_partial_folder(const fs::path &documents)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = documents / (std::string{partial_prefix} + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        std::error_code error;
        // A folder that already exists gives false without an error, and the loop tries the next
        // number. Any real error ends the search at once.
        if (fs::create_directory(candidate, error))
            return candidate;
        if (error)
            return failure(messages::create_demo_dir, error.message());
    }
    return failure(messages::create_demo_dir, "no free name for a temporary folder in " + documents.string());
}

framework::Result<void> move_aside(const fs::path &demo, std::chrono::system_clock::time_point now)
{
    const auto base = moved_aside_name(now);
    for (int attempt = 1; attempt < 100; ++attempt) {
        // The first try has no number, so the names run from the base through "base 2" up to "base
        // 99".
        auto target = demo.parent_path() / (attempt == 1 ? base : base + " " + std::to_string(attempt));
        // Checked first because a POSIX rename silently replaces an existing file or an empty
        // folder.
        if (occupied(target))
            continue;
        std::error_code error;
        fs::rename(demo, target, error);
        if (error)
            return failure(messages::create_demo_dir, "could not move " + demo.string() + " aside: " + error.message());
        std::cout << "⚠️ Moved an incomplete demo folder aside: " << target.string() << "\n";
        return {};
    }
    return failure(messages::create_demo_dir, "no free name to move " + demo.string() + " aside");
}

}  // namespace

fs::path demo_folder(const fs::path &home) { return home / "Documents" / std::string{demo_name}; }

fs::path demo_marker(const fs::path &home) { return demo_folder(home) / ".velmor-demo"; }

fs::path shipped_demo_folder(const fs::path &resource_dir) { return resource_dir / "demo-workspace"; }

std::string moved_aside_name(std::chrono::system_clock::time_point now)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // The reentrant form fills the caller's own struct instead of a static one shared between
    // threads.
    localtime_r(&seconds, &local);
    // The stamp takes 19 characters and a terminator. It is exact to the second, so two moves
    // within one second share a name and `move_aside` has to number them.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return std::string{demo_name} + " (moved aside " + stamp + ")";
}

// Copies the entries of `source` into `target`, which must exist already; only subfolders are
// created here. The first failure ends the whole copy and leaves what was written so far, which
// `copy_demo_workspace` then removes.
framework::Result<void> copy_dir_all(const fs::path &source, const fs::path &target)
{
    std::error_code error;
    fs::directory_iterator it{source, error};
    if (error)
        return failure(messages::read_dir, source.string() + ": " + error.message());

    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return failure(messages::dir_entry, error.message());
        const auto &from = it->path();
        const auto to = target / from.filename();
        const auto type = it->symlink_status(error).type();
        if (error)
            return failure(messages::dir_entry, error.message());

        // A link is copied as the link it is, never followed: what it points at is not the demo's to copy.
        if (type == fs::file_type::symlink) {
            fs::copy_symlink(from, to, error);
            if (error)
                return failure(messages::copy_file, from.string() + " → " + to.string() + ": " + error.message());
            continue;
        }
        if (type == fs::file_type::directory) {
            fs::create_directories(to, error);
            if (error)
                return failure(messages::create_dir, error.message());
            if (auto copied = copy_dir_all(from, to); !copied)
                return copied;
            continue;
        }
        // Everything that is neither a link nor a folder ends up here. An existing file is
        // replaced, unlike an existing link, on which `copy_symlink` fails.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        if (error)
            return failure(messages::copy_file, from.string() + " → " + to.string() + ": " + error.message());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete. Only this check tells the two apart.
    if (error)
        return failure(messages::dir_entry, error.message());
    return {};
}

framework::Result<fs::path> copy_demo_workspace(const fs::path &home, const fs::path &resource_dir,
                                                std::chrono::system_clock::time_point now)
{
    const auto demo = demo_folder(home);
    // A marker that is a link counts only while its target exists: a dangling one marks nothing.
    std::error_code marker_error;
    // Nothing in this file writes the marker, so it has to come with the shipped folder. Without
    // it, each call would move the previous copy aside and make a new one.
    if (is_real_folder(demo) && fs::exists(demo_marker(home), marker_error))
        return demo;

    if (resource_dir.empty())
        return failure(messages::resource_dir, "the application has no resource folder");
    const auto shipped = shipped_demo_folder(resource_dir);
    std::error_code error;
    if (!fs::exists(shipped, error))
        return failure(messages::demo_not_shipped, shipped.string());

    const auto documents = demo.parent_path();
    fs::create_directories(documents, error);
    if (error)
        return failure(messages::create_demo_dir, error.message());
    // Has to run before the new partial folder is made, since it would delete that one as well.
    remove_unfinished_copies(documents);

    // Made next to the final folder, so the last step can be a rename within one directory instead
    // of a second copy.
    auto partial = make_partial_folder(documents);
    if (!partial)
        return partial.error();
    auto discard_partial = [&] {
        std::error_code ignored;
        fs::remove_all(*partial, ignored);
    };

    if (auto copied = copy_dir_all(shipped, *partial); !copied) {
        discard_partial();
        return copied.error();
    }
    // Comes after the copy has succeeded, so a failed copy leaves an existing demo folder where it
    // was.
    if (occupied(demo)) {
        if (auto moved = move_aside(demo, now); !moved) {
            discard_partial();
            return moved.error();
        }
    }
    fs::rename(*partial, demo, error);
    if (error) {
        discard_partial();
        return failure(messages::create_demo_dir, error.message());
    }
    return demo;
}

// Does not look for the marker: an incomplete folder, a plain file or a dangling link of that name
// is reported too, although `copy_demo_workspace` would move it aside.
std::optional<fs::path> check_demo_exists(const fs::path &home)
{
    auto demo = demo_folder(home);
    if (occupied(demo))
        return demo;
    return std::nullopt;
}

}  // namespace velmor::onboarding
