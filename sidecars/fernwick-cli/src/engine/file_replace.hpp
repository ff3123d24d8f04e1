#pragma once

#include "engine/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace fernwick::file_replace {

// A new version of a file, written in full to a temporary file of its own beside the target and
// not yet in place. The temporary file is created exclusively under a random name, so a link or a
// file planted under a predictable name is never written through. Destroying a staged file that
// was not committed removes the temporary file.
class Staged {
public:
    // `mode` is the new file's permission bits; without it an existing target keeps its own and a
    // new one gets 0666 less the umask. Missing parent folders are created.
    static Result<Staged> write(const std::filesystem::path &file, std::string_view content,
                                std::optional<mode_t> mode = {});

    Staged(Staged &&other) noexcept;
    Staged &operator=(Staged &&other) noexcept;
    Staged(const Staged &) = delete;
    Staged &operator=(const Staged &) = delete;
    ~Staged();

    // Renames the temporary file over the target (a link at the target is replaced, not followed).
    Result<Ok> commit();
    const std::filesystem::path &target() const { return m_target; }

private:
    Staged(std::filesystem::path target, std::filesystem::path temporary);
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;  // empty once committed
};

// Stages and commits at once: the file is always either its old or its new text.
Result<Ok> replace(const std::filesystem::path &file, std::string_view content, std::optional<mode_t> mode = {});

}  // namespace fernwick::file_replace
