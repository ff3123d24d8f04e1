/*
 * Records and restores folder contents by running git against a separate store for each work tree.
 * A picture is a bare tree id: track() stages the folder in the store's own index and writes that
 * index out as a tree, without a commit, and the other operations take such ids. Methods that
 * touch a store first take the folder's lock from lock_for() and then call git(), which briefly
 * takes m_mutex to find the store. The folder lock must therefore come before m_mutex, never while
 * m_mutex is held.
 */
#include "engine/snapshot.hpp"

#include "engine/paths.hpp"
#include "engine/process.hpp"

#include <cstdlib>

namespace fernwick {
namespace fs = std::filesystem;
namespace {

// A stable folder name for a work tree: FNV-1a of its path in hex.
std::string store_name(const std::string &worktree)
{
    // The bytes of the path are hashed as given, so "/a" and "/a/" get different stores. Changing
    // the hash would leave existing stores unfound.
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : worktree) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // 16 zero-padded hex digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

Snapshots::Snapshots(fs::path store_root) : m_root{std::move(store_root)} {}

void Snapshots::set_store_root(fs::path store_root)
{
    // Takes effect from the next store_for() call; stores under the former root are not moved.
    std::lock_guard lock{m_mutex};
    m_root = std::move(store_root);
}

bool Snapshots::available()
{
    std::lock_guard lock{m_mutex};
    // Asked once per object, and a failure is remembered too. The lock is held while git runs, so
    // callers arriving at the same time wait for the one answer.
    if (!m_available) {
        auto version = process::run({"git", "--version"}, {.timeout = std::chrono::seconds(10)});
        m_available = version.exit_code == 0;
    }
    return *m_available;
}

fs::path Snapshots::store_for(const std::string &worktree)
{
    std::lock_guard lock{m_mutex};
    return m_root / store_name(worktree);
}

// Makes the folder's mutex on first use and keeps it in the map. Callers must not hold m_mutex,
// which is not recursive.
std::shared_ptr<std::mutex> Snapshots::lock_for(const std::string &worktree)
{
    std::lock_guard lock{m_mutex};
    auto &entry = m_locks[worktree];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

// The settings go before `args` because git takes its global options ahead of the subcommand.
// Literal pathspecs make a file named "a*" match only itself, and autocrlf is off so that this
// setting converts no line endings. No ref points at the recorded trees, so automatic garbage
// collection is turned off to keep it from pruning them. Error text stays out of the result
// because callers parse the output as ids, names or file contents.
Snapshots::GitResult Snapshots::git(const std::string &worktree, const std::vector<std::string> &args,
                                    const std::string &input)
{
    const auto store = store_for(worktree);
    std::vector<std::string> argv{"git",
                                  "--literal-pathspecs",
                                  "--git-dir=" + store.string(),
                                  "--work-tree=" + worktree,
                                  "-c",
                                  "core.autocrlf=false",
                                  "-c",
                                  "core.quotepath=false",
                                  "-c",
                                  "core.safecrlf=false",
                                  "-c",
                                  "core.fsmonitor=false",
                                  "-c",
                                  "core.hooksPath=/dev/null",
                                  "-c",
                                  "gc.auto=0"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = process::run(argv, {.cwd = worktree,
                                      .timeout = std::chrono::seconds(60),
                                      .merge_stderr = false,
                                      .max_output = 64 * 1024 * 1024,
                                      .input = input,
                                      .env = {{"GIT_INDEX_FILE", (store / "index").string()},
                                              {"GIT_TERMINAL_PROMPT", "0"},
                                              {"GIT_OPTIONAL_LOCKS", "0"}}});
    return {result.exit_code, std::move(result.out)};
}

std::optional<std::string> Snapshots::track(const std::string &worktree)
{
    if (!available())
        return std::nullopt;
    std::error_code ec;
    if (worktree.empty() || !fs::is_directory(worktree, ec))
        return std::nullopt;
    // The home folder itself (or the root) is no project: recording it would take the whole disk.
    const auto canonical = fs::weakly_canonical(worktree, ec);
    if (canonical == fs::path{"/"} || canonical == fs::weakly_canonical(paths::home(), ec))
        return std::nullopt;
    {
        // Scoped so that m_mutex is free again before lock_for() and store_for() take it; holding
        // it on would deadlock.
        std::lock_guard lock{m_mutex};
        if (m_failed.count(worktree))
            return std::nullopt;
    }
    auto guard = lock_for(worktree);
    std::lock_guard lock{*guard};
    const auto store = store_for(worktree);
    // Marks the folder so that later track() calls on this object return at once instead of
    // repeating a slow or failing command.
    auto give_up = [&] {
        std::lock_guard inner{m_mutex};
        m_failed.insert(worktree);
        return std::nullopt;
    };
    // HEAD exists once init has run, so a store is set up only the first time.
    if (!fs::exists(store / "HEAD", ec)) {
        if (!paths::ensure_private_dir(store))
            return give_up();
        if (git(worktree, {"init", "-q"}).exit_code != 0)
            return give_up();
    }
    // Unreadable files make add complain, but the rest is recorded; write-tree decides.
    auto added = git(worktree, {"add", "--all", "--ignore-errors", "--", "."});
    if (added.exit_code < 0)
        return give_up();  // timed out: too large a folder to follow
    auto tree = git(worktree, {"write-tree"});
    // Unlike the failures above, this one does not mark the folder, so the next call tries again.
    if (tree.exit_code != 0)
        return std::nullopt;
    auto id = trim(tree.out);
    if (id.empty())
        return std::nullopt;
    return id;
}

std::vector<std::string> Snapshots::changed(const std::string &worktree, const std::string &from, const std::string &to)
{
    std::vector<std::string> files;
    // Tree ids are derived from content, so equal ids mean that no file differs.
    if (from.empty() || to.empty() || from == to)
        return files;
    auto guard = lock_for(worktree);
    std::lock_guard lock{*guard};
    // -r lists the files inside changed folders rather than the folders, and without rename
    // detection a moved file appears under both its old and new path. -z ends names with a zero
    // byte, so a name may even contain a newline.
    auto diff = git(worktree, {"diff-tree", "-r", "--no-renames", "--name-only", "-z", from, to});
    if (diff.exit_code != 0)
        return files;
    std::size_t start = 0;
    // "a\0b/c\0" gives "a" and "b/c": the start moves from 0 to 2 to 6, which is the size, and the
    // loop ends.
    while (start < diff.out.size()) {
        auto end = diff.out.find('\0', start);
        if (end == std::string::npos)
            end = diff.out.size();
        if (end > start)
            files.push_back(diff.out.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

std::optional<std::string> Snapshots::content(const std::string &worktree, const std::string &tree,
                                              const std::string &file)
{
    if (tree.empty())
        return std::nullopt;
    auto guard = lock_for(worktree);
    std::lock_guard lock{*guard};
    auto blob = git(worktree, {"cat-file", "blob", tree + ":" + file});
    // Also the result when the path names a folder, since only a blob is accepted.
    if (blob.exit_code != 0)
        return std::nullopt;
    // Not trimmed, because trailing newlines belong to the file.
    return blob.out;
}

std::vector<std::optional<Snapshots::Blob>> Snapshots::blobs(const std::string &worktree, const std::string &tree,
                                                             const std::vector<std::string> &files)
{
    // Results line up with `files` by position; entries that are skipped or not answered stay
    // empty.
    std::vector<std::optional<Blob>> out(files.size());
    if (tree.empty() || files.empty())
        return out;
    // One line in, one line out: "<id> blob <size>" or "<name> missing".
    std::string input;
    // Maps each answer line back to its position in `files`, since names with a newline are not
    // asked.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].find('\n') != std::string::npos)
            continue;  // cannot be named on a line; left as unknown
        input += tree + ":" + files[i] + "\n";
        asked.push_back(i);
    }
    auto guard = lock_for(worktree);
    std::lock_guard lock{*guard};
    auto listed = git(worktree, {"cat-file", "--batch-check=%(objectname) %(objecttype) %(objectsize)"}, input);
    if (listed.exit_code != 0)
        return out;
    std::size_t at = 0;
    for (const auto index : asked) {
        const auto end = listed.out.find('\n', at);
        if (end == std::string::npos)
            break;
        const auto line = listed.out.substr(at, end - at);
        // Moves on before the line is judged, so a skipped answer still uses up its place.
        at = end + 1;
        const auto first = line.find(' ');
        const auto second = line.find(' ', first == std::string::npos ? first : first + 1);
        // "ab12 blob 40" has spaces at 4 and 9, giving id "ab12" and size 40. A missing "my file"
        // also has two spaces, but its middle word is not "blob", so it is skipped, as is a
        // folder, whose type is "tree".
        if (first == std::string::npos || second == std::string::npos ||
            line.compare(first + 1, second - first - 1, "blob") != 0)
            continue;
        out[index] = Blob{line.substr(0, first),
                          static_cast<std::size_t>(std::strtoull(line.c_str() + second + 1, nullptr, 10))};
    }
    return out;
}

std::vector<std::string> Snapshots::restore(const std::string &worktree, const std::string &tree,
                                            const std::vector<std::string> &files)
{
    std::vector<std::string> failed;
    for (const auto &file : files) {
        // The folder must be inside the project; the file itself may be a link leading anywhere,
        // and it is the link that is put back, not what it points to.
        const auto relative = fs::path{file};
        auto folder = paths::confine(worktree, relative.has_parent_path() ? relative.parent_path().string() : ".");
        // An empty or ".." last component names no file within the checked folder.
        if (!folder || relative.filename().empty() || relative.filename() == "..") {
            failed.push_back(file);
            continue;
        }
        const auto target = *folder / relative.filename();
        // Taken per file, so other calls on the same folder may run between two files.
        auto guard = lock_for(worktree);
        std::lock_guard lock{*guard};
        // Only tests that the tree has the path, which decides between checking out and removing.
        auto exists = git(worktree, {"cat-file", "-e", tree + ":" + file});
        if (exists.exit_code == 0) {
            std::error_code ec;
            // A link in the way would be followed by the checkout; the checkout makes the file again.
            if (fs::is_symlink(fs::symlink_status(target, ec)))
                fs::remove(target, ec);
            if (git(worktree, {"checkout", tree, "--", file}).exit_code != 0)
                failed.push_back(file);
        } else {
            std::error_code ec;
            // Removing a file that is already gone sets no error, so it counts as put back.
            fs::remove(target, ec);
            if (ec)
                failed.push_back(file);
            // Folders the change had made and left empty go too.
            for (auto parent = target.parent_path(); parent.string().size() > worktree.size();
                 parent = parent.parent_path())
                if (!fs::is_empty(parent, ec) || !fs::remove(parent, ec))
                    break;
        }
    }
    return failed;
}

}  // namespace fernwick
