/*
 * Changes below a folder are reported through inotify, which watches single folders, so each
 * folder of the tree gets its own watch. The constructor registers them and then starts a thread
 * that turns kernel events into paths and runs the callback. The folder table needs no lock: the
 * constructor fills it before the thread exists, and afterwards only the thread uses it. An
 * eventfd ends the thread on destruction.
 */
#include "engine/file_watcher.hpp"

#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

bool skipped(const std::string &name)
{
    return name == ".git" || name == "node_modules";
}

// IN_CLOSE_WRITE reports a change when a writer closes the file, not at each write.
constexpr std::uint32_t watch_mask =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

struct FileWatcher::Impl {
    std::string root;
    Callback callback;
    int inotify{-1};
    int wake{-1};
    // Keyed by watch descriptor, because an event carries only that and a name relative to the
    // folder.
    std::unordered_map<int, std::string> folders;
    std::thread thread;

    void add_tree(const std::string &folder)
    {
        // The iterator yields only what lies below the folder, so the folder itself is added
        // first.
        add_one(folder);
        std::error_code ec;
        fs::recursive_directory_iterator it{folder, fs::directory_options::skip_permission_denied, ec}, end;
        for (; !ec && it != end; it.increment(ec)) {
            if (folders.size() >= max_watches)
                return;
            if (!it->is_directory(ec) || it->is_symlink(ec))
                continue;
            if (skipped(it->path().filename().string())) {
                it.disable_recursion_pending();
                continue;
            }
            add_one(it->path().string());
        }
    }

    void add_one(const std::string &folder)
    {
        if (folders.size() >= max_watches)
            return;
        // Adding a folder that is already watched returns the same descriptor, so its entry is
        // merely overwritten.
        const int wd = ::inotify_add_watch(inotify, folder.c_str(), watch_mask | IN_ONLYDIR);
        if (wd >= 0)
            folders[wd] = folder;
    }

    void loop()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const auto length = ::read(inotify, buffer, sizeof buffer);
            // The descriptor is non-blocking, so a read with nothing to deliver returns at once
            // and the loop goes back to poll.
            if (length <= 0)
                continue;
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // Records vary in length: len counts the name with its NUL padding and is 0 when
                // there is no name.
                at += sizeof(inotify_event) + event->len;
                handle(*event);
            }
        }
    }

    void handle(const inotify_event &event)
    {
        auto it = folders.find(event.wd);
        if (it == folders.end())
            return;
        // The watch is gone, so its entry is dropped; a deleted subfolder is reported by its
        // parent's watch.
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF)) {
            folders.erase(it);
            return;
        }
        if (event.len == 0)
            return;
        const std::string name{event.name};
        if (skipped(name))
            return;
        const std::string path = it->second + "/" + name;
        // A new file typically gives "add" and then "change" once its writer closes it; a rename
        // within the tree gives "unlink" for the old path and "add" for the new one.
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (event.mask & IN_ISDIR)
                add_tree(path);
            callback(path, "add");
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            callback(path, "unlink");
        } else if (event.mask & IN_CLOSE_WRITE) {
            callback(path, "change");
        }
    }
};

FileWatcher::FileWatcher(std::string root, Callback callback) : m_impl{std::make_unique<Impl>()}
{
    m_impl->root = std::move(root);
    m_impl->callback = std::move(callback);
    m_impl->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_impl->wake = ::eventfd(0, EFD_CLOEXEC);
    // Without both descriptors no thread starts, and running() stays false.
    if (m_impl->inotify < 0 || m_impl->wake < 0)
        return;
    m_impl->add_tree(m_impl->root);
    m_impl->thread = std::thread{[impl = m_impl.get()] { impl->loop(); }};
}

FileWatcher::~FileWatcher()
{
    if (m_impl->wake >= 0) {
        // Makes the eventfd readable, which ends the poll. The descriptors are closed only after
        // the join, because the thread uses them until then.
        const std::uint64_t one = 1;
        (void)!::write(m_impl->wake, &one, sizeof one);
    }
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    if (m_impl->inotify >= 0)
        ::close(m_impl->inotify);
    if (m_impl->wake >= 0)
        ::close(m_impl->wake);
}

bool FileWatcher::running() const
{
    return m_impl->thread.joinable();
}

}  // namespace fernwick
