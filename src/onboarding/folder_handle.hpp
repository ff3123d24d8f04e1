#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// Writing below a folder without following symbolic links: a link planted inside the tree (by an
// archive, a user or another program) never sends a write somewhere else.
namespace velmor::onboarding {

class FolderHandle {
public:
    // Opens `folder` itself; the folder we start from may be reached through a link.
    static framework::Result<FolderHandle> open(const std::filesystem::path &folder);

    FolderHandle(FolderHandle &&other) noexcept;
    FolderHandle &operator=(FolderHandle &&other) noexcept;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    ~FolderHandle();

    // The sub-folder `name`, created when missing; a link or any other kind of object there is refused.
    framework::Result<FolderHandle> child(const std::string &name) const;
    // The folder reached through `pieces`, one `child` at a time.
    framework::Result<FolderHandle> descend(std::span<const std::string> pieces) const;
    // Creates or truncates the file `name` (mode 0666 before the file-creation mask); a link there is refused.
    framework::Result<void> write_file(const std::string &name, std::string_view data) const;
    // Removes the directory entry `name` when it is there; a link is removed, never its target.
    void remove_entry(const std::string &name) const;

private:
    explicit FolderHandle(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor{-1};
};

}  // namespace velmor::onboarding
