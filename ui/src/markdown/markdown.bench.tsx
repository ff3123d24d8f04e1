// Streaming cost of one delta into a 20 KB answer: the Markdown component converts the grown text
// (marked with math and highlighting, the page's fallback path), sanitises it and patches the page.
import { render } from "@solidjs/testing-library";
import { readFileSync } from "node:fs";
import { createSignal } from "solid-js";
import { bench, describe } from "vitest";

import { MarkedProvider } from "./marked-context";
import { Markdown } from "./markdown";

function answer(size: number): string {
  const dir = process.env.VELMOR_MARKDOWN_BENCH_DIR;
  const base = dir ? readFileSync(`${dir}/answer-10k.md`, "utf8") : "Some **text** with `code` and $x^2$.\n\n";
  let text = "";
  while (text.length < size) text += base;
  return text.slice(0, size);
}

const [text, setText] = createSignal(answer(20 * 1024));
const view = render(() => (
  <MarkedProvider nativeParser={undefined}>
    <Markdown text={text()} cacheKey="prt_bench" />
  </MarkedProvider>
));
const root = () => view.container.querySelector('[data-component="markdown"]')!;
let delta = 0;

async function settled(marker: string) {
  while (!root().textContent?.includes(marker)) await new Promise((resolve) => setTimeout(resolve, 0));
}

describe("streaming into a 20 KB answer", () => {
  bench(
    "one delta of about 80 characters: convert, sanitise and patch",
    async () => {
      const marker = `delta${++delta}`;
      setText(`${text()}\n\nThe next words arrive with ${marker} and a little more text after it.`);
      await settled(marker);
    },
    { time: 3000, warmupIterations: 3 },
  );
});
