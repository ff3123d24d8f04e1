// The window side of scripts/bench-highlight.mjs: mounts one `Code` view of a long file or one `Diff`
// view of a long change in the page it is loaded into, and measures how the page fares while the
// highlighting workers do their work. Built on demand by the script; not part of the product.
import { render } from "solid-js/web";

import { Diff } from "../diff/diff";
import { Code } from "./code";

export interface HighlightFigures {
  /** Mount to the first drawn frame that holds rows of the view. */
  firstPaint: number;
  /** Mount to every row present (the view's own `onRendered`). */
  allRows: number;
  /** Mount to the first row coloured by the highlighter. */
  highlighted: number;
  /** From a jump to the end of the view (once the first rows were coloured) to its last row coloured. */
  lastRow: number;
  /** The longest gap between two animation frames from mount until the last row was coloured. */
  longestGap: number;
  /** Frame gaps over 50 ms in that time. */
  gapsOver50: number;
}

const keywords = ["const", "let", "return", "if", "for", "while", "export", "function", "await", "new"];

/** A TypeScript file of `count` lines: functions with loops, strings, comments and numbers. */
export function longSource(count: number, variant = 0): string {
  const lines: string[] = [];
  for (let index = 0; lines.length < count; index++) {
    const name = `step${index}`;
    lines.push(`// ${name}: adds the weights of the ${keywords[index % keywords.length]} entries (${variant})`);
    lines.push(
      `export function ${name}(items: Array<{ id: string; weight: number }>, limit = ${index + variant}): number {`,
    );
    lines.push(`  let total = 0;`);
    lines.push(`  for (const item of items) {`);
    lines.push(
      `    if (item.weight > limit && item.id !== "skip-${index}") total += item.weight * ${(index % 7) + 1};`,
    );
    lines.push(`  }`);
    lines.push(`  return Math.round(total / ${variant + 2});`);
    lines.push(`}`);
  }
  return lines.slice(0, count).join("\n") + "\n";
}

/** Every fourth line of `source` changed: a diff whose rows hold changes all the way down. */
export function changedSource(source: string): string {
  return source
    .split("\n")
    .map((line, index) =>
      index % 4 === 1 && line ? line.replace(/number/g, "bigint").replace(/total/g, "sum") + " // changed" : line,
    )
    .join("\n");
}

function shadow(host: Element | null): ShadowRoot | null {
  return host?.querySelector("diffs-container")?.shadowRoot ?? null;
}

/** Mounts the view and resolves with its figures once the last row is coloured. */
export function measure(kind: "code" | "diff", lines: number, timeout = 120_000): Promise<HighlightFigures> {
  document.body.innerHTML = "";
  const root = document.createElement("div");
  root.style.cssText = "position:fixed;inset:0;overflow:auto";
  document.body.append(root);
  const before = longSource(lines);
  const after = changedSource(before);

  return new Promise((resolve, reject) => {
    let firstPaint = -1;
    let allRows = -1;
    let highlighted = -1;
    let jumped = -1;
    let longestGap = 0;
    let gapsOver50 = 0;
    let dispose: (() => void) | undefined;
    const start = performance.now();
    let last = start;
    // A line's row (in a diff, the row of one of its versions) once the highlighter coloured it.
    const coloured = (line: number) => !!shadow(root)?.querySelector(`[data-line="${line}"] span[style*="--syntax"]`);
    const frame = (now: number) => {
      const gap = now - last;
      last = now;
      longestGap = Math.max(longestGap, gap);
      if (gap > 50) gapsOver50++;
      if (firstPaint < 0 && shadow(root)?.querySelector("[data-line]")) firstPaint = now - start;
      if (allRows >= 0 && highlighted < 0 && coloured(1)) {
        highlighted = now - start;
        // Then to the end, as a reader jumping there: long views draw only the rows near the screen.
        root.scrollTop = root.scrollHeight;
        jumped = now;
      }
      if (jumped >= 0 && coloured(lines)) {
        dispose?.();
        resolve({ firstPaint, allRows, highlighted, lastRow: now - jumped, longestGap, gapsOver50 });
        return;
      }
      if (jumped >= 0) root.scrollTop = root.scrollHeight;
      if (now - start > timeout) {
        dispose?.();
        reject(new Error(`the ${kind} view was not highlighted within ${timeout} ms`));
        return;
      }
      requestAnimationFrame(frame);
    };
    const rendered = () => {
      if (allRows < 0) allRows = performance.now() - start;
    };
    dispose = render(
      () =>
        kind === "code" ? (
          <Code
            file={{ name: "long.ts", contents: before, cacheKey: `bench-${lines}-${start}` }}
            onRendered={rendered}
          />
        ) : (
          <Diff
            before={{ name: "long.ts", contents: before }}
            after={{ name: "long.ts", contents: after }}
            diffStyle="unified"
            onRendered={rendered}
          />
        ),
      root,
    );
    requestAnimationFrame(frame);
  });
}

declare global {
  interface Window {
    /** The highlighting benchmark's entry point, read by the benchmark driver. */
    __velmorHighlightBench?: { measure: typeof measure };
  }
}

window.__velmorHighlightBench = { measure };
