import { describe, expect, it } from "vitest";

import { parseToolError } from "./error";
import { commandMarkdown, fenceFor } from "./fence";
import { getToolInfo } from "./tool-info";

/** The lines of the fenced block that a Markdown reader would take as its content. */
function fencedContent(markdown: string): { info: string; body: string; rest: string } {
  const lines = markdown.split("\n");
  const opening = /^(`{3,})(.*)$/.exec(lines[0])!;
  const fence = opening[1];
  const close = lines.findIndex(
    (line, index) => index > 0 && new RegExp(`^ {0,3}\`{${fence.length},}\\s*$`).test(line),
  );
  return { info: opening[2], body: lines.slice(1, close).join("\n"), rest: lines.slice(close + 1).join("\n") };
}

describe("command fence", () => {
  it.each([
    ["plain output", "", "```"],
    ["inline code", "use `x` here", "```"],
    ["a three-backtick fence", "```js\nx\n```", "````"],
    ["a longer run", "a ````` b", "``````"],
    ["two runs, the longer wins", "``` and ````````", "`````````"],
  ])("%s gets a fence of the right length", (_name, text, fence) => {
    expect(fenceFor(text)).toBe(fence);
  });

  it.each([
    ["no output", "ls", "", "$ ls"],
    ["output", "ls", "a\nb", "$ ls\n\na\nb"],
    [
      "output with its own fence",
      "cat README.md",
      "# Title\n```sh\nmake\n```\nafter",
      "$ cat README.md\n\n# Title\n```sh\nmake\n```\nafter",
    ],
    ["a command with backticks", "echo ````", "````", "$ echo ````\n\n````"],
    ["colour codes removed", "ls", "\u001b[31mred\u001b[0m plain", "$ ls\n\nred plain"],
  ])("%s: the whole text stays inside one block", (_name, command, output, body) => {
    const parsed = fencedContent(commandMarkdown(command, output));
    expect(parsed.info).toBe("command");
    expect(parsed.body).toBe(body);
    expect(parsed.rest).toBe("");
  });
});

describe("tool error text", () => {
  it.each([
    ["Error: EACCES: permission denied", "EACCES", "permission denied"],
    ["short failure", "short failure", ""],
    ["Error: ENOENT: no such file: /a/b", "ENOENT", "no such file: /a/b"],
    [
      "A first piece that is much longer than thirty characters: detail",
      undefined,
      "A first piece that is much longer than thirty characters: detail",
    ],
    [": leading separator", undefined, ": leading separator"],
  ])("%j shows title %j and message %j", (text, title, message) => {
    expect(parseToolError(text)).toEqual(title === undefined ? { message } : { title, message });
  });
});

describe("tool info for compact listings", () => {
  it.each([
    ["read", { filePath: "/p/src/a.ts" }, "glasses", "Read", "a.ts"],
    ["list", { path: "/p/src" }, "bullet-list", "List", "src"],
    ["glob", { pattern: "**/*.ts" }, "magnifying-glass-menu", "Glob", "**/*.ts"],
    ["grep", { pattern: "TODO" }, "magnifying-glass-menu", "Grep", "TODO"],
    ["webfetch", { url: "https://example.com" }, "window-cursor", "Webfetch", "https://example.com"],
    ["task", { subagent_type: "general", description: "Look around" }, "task", "General Agent", "Look around"],
    ["task", {}, "task", "Task Agent", undefined],
    ["bash", { description: "Run tests" }, "console", "Shell", "Run tests"],
    ["edit", { filePath: "/p/b.ts" }, "code-lines", "Edit", "b.ts"],
    ["write", { filePath: "/p/c.ts" }, "code-lines", "Write", "c.ts"],
    ["apply_patch", { files: ["a", "b"] }, "code-lines", "Patch", "2 files"],
    ["apply_patch", { files: ["a"] }, "code-lines", "Patch", "1 file"],
    ["todowrite", {}, "checklist", "To-dos", undefined],
    ["todoread", {}, "checklist", "Read to-dos", undefined],
    ["question", {}, "bubble-5", "Questions", undefined],
    ["github_search", { query: "x" }, "mcp", "github_search", undefined],
  ])("%s %j", (tool, input, icon, title, subtitle) => {
    expect(getToolInfo(tool, input)).toEqual({ icon, title, subtitle });
  });

  it("works without an input", () => {
    expect(getToolInfo("read")).toEqual({ icon: "glasses", title: "Read", subtitle: undefined });
  });
});
