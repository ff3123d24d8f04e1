#include "markdown/markdown_command.hpp"

#include "markdown/markdown.hpp"

namespace velmor::markdown {

namespace {

// md4c converts a text this short in a fraction of a millisecond, less than a worker's two thread
// wake-ups cost; longer texts convert on a worker, away from the window's thread.
constexpr std::size_t max_text_converted_here = 32 * 1024;

bool is_short_text(const framework::Json &args)
{
    auto text = args.find("markdown");
    return text != args.end() && text->is_string() &&
           text->get_ref<const std::string &>().size() < max_text_converted_here;
}

}  // namespace

void install_markdown_commands(commands::CommandTable &table)
{
    table.set_async(
        "parse_markdown_command",
        [](framework::App *, const commands::Arguments &args, commands::Answer answer) {
            answer(framework::Json(parse_markdown(args.text("markdown"))));
        },
        is_short_text);
}

}  // namespace velmor::markdown
