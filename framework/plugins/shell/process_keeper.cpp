#include "process_keeper.hpp"

#include "messages.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace framework::shell::detail {

namespace {

// The keeper program's descriptors: the program's three streams, then these two.
constexpr int keeper_life_fd = 3;
constexpr int keeper_fd_count = 5;
constexpr const char *keeper_name = "child-keeper";

// The keeper program beside our executable; empty when our executable cannot be named.
const std::string &keeper_path()
{
    static const std::string path = [] {
        std::error_code error;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        return error || !executable.is_absolute() ? std::string{} : (executable.parent_path() / keeper_name).string();
    }();
    return path;
}

// Copies of descriptors numbered below the keeper's fixed ones, so that moving one into place
// never overwrites another that is still to be moved; the copies close with this.
struct RaisedDescriptors {
    std::vector<int> copies;
    ~RaisedDescriptors()
    {
        for (int fd : copies)
            ::close(fd);
    }
    int raised(int fd)
    {
        if (fd < 0 || fd >= keeper_fd_count)
            return fd;
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, keeper_fd_count);
        if (copy >= 0)
            copies.push_back(copy);
        return copy;
    }
};

std::vector<char *> pointers_of(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the keeper program, leading a new session, with the launch's streams, the life pipe's
// read end and the status pipe's write end as its descriptors 0 to 4. posix_spawn does not copy
// this process (a fork of the shell copies its page tables with the memory map locked, and every
// page written afterwards takes a copy-on-write fault while the copy lives). Returns 0 or an errno.
int spawn_keeper(const KeeperLaunch &launch, int life_read, int status_write, pid_t &pid)
{
    const int given[keeper_fd_count] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd, life_read, status_write};
    RaisedDescriptors raised;
    SpawnSettings settings;
    auto *actions = &settings.actions;
    for (int target = 0; target < keeper_fd_count; ++target) {
        if (given[target] < 0 && target >= keeper_life_fd)
            return EBADF;
        if (given[target] < 0) {
            posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        int source = raised.raised(given[target]);
        if (source < 0)
            return errno;
        posix_spawn_file_actions_adddup2(actions, source, target);
    }
    posix_spawn_file_actions_addclosefrom_np(actions, keeper_fd_count);

    posix_spawnattr_setflags(&settings.attributes, settings.clean_signals() | POSIX_SPAWN_SETSID);

    std::vector<std::string> arguments{keeper_name, launch.cwd, launch.program};
    arguments.insert(arguments.end(), launch.argv.begin(), launch.argv.end());
    std::vector<std::string> environment = launch.envp;
    auto argv = pointers_of(arguments);
    auto envp = pointers_of(environment);
    return ::posix_spawn(&pid, keeper_path().c_str(), actions, &settings.attributes, argv.data(), envp.data());
}

}  // namespace

std::string resolve_program(const std::string &name, std::optional<std::string_view> search)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *ours = std::getenv("PATH");
    std::string path{search ? *search : ours ? std::string_view{ours} : "/usr/local/bin:/usr/bin:/bin"};
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string folder = path.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string{"."} : folder) + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

Result<KeptProcess> start_kept(const KeeperLaunch &launch)
{
    // A name found on no folder of the PATH is missing, never a file of that name in the folder
    // the program runs in.
    if (launch.program.find('/') == std::string::npos)
        return Error{ErrorCode::NotFound, std::string{messages::spawn_failed} + " " + launch.program + ": " +
                                              std::system_category().message(ENOENT)};
    if (keeper_path().empty() || launch.argv.empty())
        return Error{ErrorCode::Internal, std::string{messages::keeper_failed} + " " + launch.program};

    int life[2];
    if (::pipe2(life, O_CLOEXEC) != 0)
        return Error{ErrorCode::Io, std::string{messages::pipe_failed}};
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(life[0]);
        ::close(life[1]);
        return Error{ErrorCode::Io, std::string{messages::pipe_failed}};
    }

    pid_t keeper = -1;
    int spawn_error = spawn_keeper(launch, life[0], status[1], keeper);
    ::close(life[0]);
    ::close(status[1]);
    if (spawn_error != 0) {
        ::close(life[1]);
        ::close(status[0]);
        return Error{ErrorCode::Internal, std::string{messages::keeper_failed} + " " + launch.program + " (" +
                                              keeper_path() + "): " + std::system_category().message(spawn_error)};
    }

    // The status pipe closes when the program has been executed; an errno arrives when it was not.
    int start_error = 0;
    std::size_t got = 0;
    while (got < sizeof start_error) {
        auto count = ::read(status[0], reinterpret_cast<char *>(&start_error) + got, sizeof start_error - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(status[0]);
    if (got == sizeof start_error) {
        int ignored = 0;
        while (::waitpid(keeper, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::close(life[1]);
        auto code = start_error == ENOENT ? ErrorCode::NotFound : ErrorCode::Io;
        return Error{code, std::string{messages::spawn_failed} + " " + launch.program + ": " +
                               std::system_category().message(start_error)};
    }
    return KeptProcess{keeper, life[1]};
}

}  // namespace framework::shell::detail
