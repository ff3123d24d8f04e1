#include "markdown/markdown_command.hpp"

#include "markdown/markdown.hpp"

namespace velmor::markdown {

void install_markdown_commands(commands::CommandTable &table)
{
    table.set_async("parse_markdown_command",
                    [](framework::App *, const commands::Arguments &args, commands::Answer answer) {
                        answer(framework::Json(parse_markdown(args.text("markdown"))));
                    });
}

}  // namespace velmor::markdown
