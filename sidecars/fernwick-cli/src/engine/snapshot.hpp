#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fernwick {

// Pictures of a project folder taken while the agent works, kept in a git object store of the
// engine's own (one per folder, under the engine's data folder) with the project folder as its
// work tree. The project's own repository is never read or written; the project's ignore files
// apply. Every call is safe to make from several threads.
class Snapshots {
public:
    explicit Snapshots(std::filesystem::path store_root);

    void set_store_root(std::filesystem::path store_root);
    // False when git cannot be run; callers then keep their own change records.
    bool available();

    // Records the folder as it is now and returns the tree's id.
    std::optional<std::string> track(const std::string &worktree);
    // Files (relative, forward slashes) that differ between two trees.
    std::vector<std::string> changed(const std::string &worktree, const std::string &from, const std::string &to);
    // A file's text in a tree; nothing when the tree has no such file.
    std::optional<std::string> content(const std::string &worktree, const std::string &tree, const std::string &file);
    // What a tree holds at each of `files`: the content's id and size (nothing where it holds no
    // file), all asked of git at once. Equal ids mean equal contents, whatever their size.
    struct Blob {
        std::string id;
        std::size_t size{0};
    };
    std::vector<std::optional<Blob>> blobs(const std::string &worktree, const std::string &tree,
                                           const std::vector<std::string> &files);
    // Puts each file back as it is in `tree`, removing those the tree does not have. A link is put
    // back as the link itself. Returns the files that could not be put back.
    std::vector<std::string> restore(const std::string &worktree, const std::string &tree,
                                     const std::vector<std::string> &files);

private:
    std::filesystem::path store_for(const std::string &worktree);
    struct GitResult {
        int exit_code{-1};
        std::string out;
    };
    GitResult git(const std::string &worktree, const std::vector<std::string> &args, const std::string &input = {});

    std::shared_ptr<std::mutex> lock_for(const std::string &worktree);

    std::filesystem::path m_root;
    std::mutex m_mutex;
    std::optional<bool> m_available;
    std::map<std::string, std::shared_ptr<std::mutex>> m_locks;  // one git command per store at a time
    std::set<std::string> m_failed;                              // folders that could not be recorded
};

}  // namespace fernwick
