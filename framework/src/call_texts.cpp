/*
 * Builds the rejection texts for page calls; the dispatcher uses them and the dispatcher's tests
 * compare them word for word, so a change here shows there.
 */
#include "framework/invoke.hpp"

namespace framework {

std::string command_not_found_text(std::string_view command)
{
    return "Command " + std::string{command} + " not found";
}

std::string command_not_allowed_text(std::string_view command)
{
    return "Command " + std::string{command} + " not allowed by ACL";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason)
{
    return "invalid args `" + std::string{key} + "` for command `" + std::string{command} + "`: " + std::string{reason};
}

}  // namespace framework
