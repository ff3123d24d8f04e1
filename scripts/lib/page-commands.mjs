// The commands a page asks of the shell, watched by the benchmarks that report what one step asked
// of the engine and the shell. The functions run in the page: a script handed to WebDriver takes
// them in as text (`${pageCommands}`) and then calls them.

// Wraps the bridge's command calls (`invoke`, and `invokeForBytes` where the shell has it) so that
// `watch(command, args, answer)` sees each call as it is made, with the promise of its answer.
// Returns the function that puts the bridge's own calls back.
function watchCommands(watch) {
  const core = window.__FRAMEWORK__ && window.__FRAMEWORK__.core;
  const undo = [];
  for (const name of ["invoke", "invokeForBytes"]) {
    const own = core && core[name];
    if (typeof own !== "function") continue;
    core[name] = function (command, args) {
      const answer = own.apply(this, arguments);
      watch(command, args, answer);
      return answer;
    };
    undo.push(() => (core[name] = own));
  }
  return () => undo.forEach((putBack) => putBack());
}

// A command call in short: "GET /session/:id/message" for an engine request, the command's name
// for any other command, nothing for the bridge's further http calls (body pieces, aborts).
function commandName(command, args) {
  if ((command === "plugin:http|fetch_start" || command === "plugin:http|fetch") && args && args.url)
    return args.method + " " + enginePath(args.url);
  return command.startsWith("plugin:http|") ? undefined : command;
}

// A URL's path with session and message ids made alike, so that calls of one kind count together.
function enginePath(url) {
  return new URL(url, location.href).pathname.replace(/ses_[A-Za-z0-9]+/, ":id").replace(/msg_[A-Za-z0-9]+/, ":msg");
}

export const pageCommands = [watchCommands, commandName, enginePath].map(String).join("\n");
