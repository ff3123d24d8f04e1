import stripAnsi from "strip-ansi";

/** A backtick fence one longer than the longest backtick run of the text (at least three), so the text cannot close it. */
export function fenceFor(text: string): string {
  const longest = Math.max(0, ...Array.from(text.matchAll(/`+/g), (match) => match[0].length));
  return "`".repeat(Math.max(3, longest + 1));
}

/** The Markdown of a shell call: the command line, then its output without colour codes, in one code block. */
export function commandMarkdown(command: string, output: string): string {
  const plain = output ? stripAnsi(output) : "";
  const body = plain ? `$ ${command}\n\n${plain}` : `$ ${command}`;
  const fence = fenceFor(body);
  return `${fence}command\n${body}\n${fence}`;
}
