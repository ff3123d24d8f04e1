// Writes the Markdown benchmark inputs into a folder: answer-10k.md (an assistant answer of about
// 10 KB: headings, lists, a table, math, code blocks), answer-16k.md (about 16 KB, whose HTML is
// about 20 KB), readme-100k.md (a project README of about 100 KB) and book-1300k.md (a long document
// of about 1.3 MB). The texts are the same on every run, so figures can be compared.
// Usage: node scripts/gen-markdown-bench.mjs <folder>
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: node scripts/gen-markdown-bench.mjs <folder>");
  process.exit(2);
}

function section(index) {
  return [
    `## Step ${index}: loading the configuration`,
    "",
    `The loader reads \`config/app-${index}.json\`, checks each field and keeps **the last good copy** when a`,
    `field is wrong; see [the notes](https://example.com/notes/${index}) and the *ordering* rules below.`,
    "",
    `- reads the file once per start, at most ${index * 10} KB`,
    "- merges the user's overrides over the defaults",
    "  - nested objects merge key by key",
    "  - lists are replaced whole",
    `- the cost is $O(n \\log n)$ for $n$ keys, and $$\\sum_{k=1}^{${index}} k = \\frac{${index}(${index}+1)}{2}$$`,
    "",
    "| field | type | default |",
    "|---|---|---:|",
    `| timeout | number | ${index * 100} |`,
    "| retries | number | 3 |",
    "| mode | string | `fast` |",
    "",
    "```ts",
    `export function load${index}(path: string): Config {`,
    '  const text = readFileSync(path, "utf8");',
    "  const parsed = JSON.parse(text) as Partial<Config>;",
    `  return { ...defaults, ...parsed, version: ${index} };`,
    "}",
    "```",
    "",
    "> A value that fails its check is logged and skipped; the rest of the file still applies.",
    "",
  ].join("\n");
}

function fill(target) {
  let text = "# Velmor configuration\n\n";
  for (let index = 1; text.length < target; index++) text += section(index);
  return text.slice(0, text.lastIndexOf("\n\n", target) + 1);
}

await mkdir(folder, { recursive: true });
await writeFile(path.join(folder, "answer-10k.md"), fill(10 * 1024));
await writeFile(path.join(folder, "answer-16k.md"), fill(16 * 1024));
await writeFile(path.join(folder, "readme-100k.md"), fill(100 * 1024));
await writeFile(path.join(folder, "book-1300k.md"), fill(1300 * 1024));
console.log(`wrote answer-10k.md, answer-16k.md, readme-100k.md and book-1300k.md into ${folder}`);
