#pragma once

#include <functional>
#include <memory>
#include <string>

namespace fernwick {

// Watches a folder tree with inotify (".git" and "node_modules" left out) and reports each
// added, changed or removed path. The callback runs on the watcher's own thread.
class FileWatcher {
public:
    using Callback = std::function<void(const std::string &path, const std::string &event)>;
    static constexpr std::size_t max_watches = 8192;

    FileWatcher(std::string root, Callback callback);
    ~FileWatcher();
    bool running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fernwick
