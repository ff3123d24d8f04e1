import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { ToastRegion } from "../toast";
import { renderCache } from "./cache";
import { stallHighlighting } from "./highlight-test-support";
import { MarkedProvider } from "./marked-context";
import { Markdown, useMarkdownPreparer, type MarkdownPreparer } from "./markdown";

// The pipeline loads math typesetting and highlighting with its first text; loaded here, so that the
// cases' waits measure the conversion and not the first import.
beforeAll(() => Promise.all([import("./highlight"), import("./math"), import("./fallback")]), 30_000);

afterEach(() => {
  cleanup();
  renderCache.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function mount(text: () => string, nativeParser: (markdown: string) => Promise<string>, cacheKey?: string) {
  const view = render(() => (
    <MarkedProvider nativeParser={nativeParser}>
      <Markdown text={text()} cacheKey={cacheKey} data-slot="body" />
    </MarkedProvider>
  ));
  return view.container.querySelector<HTMLElement>('[data-component="markdown"]')!;
}

// A stand-in for the shell's converter: paragraphs and fenced blocks, enough for these cases.
async function tinyConverter(markdown: string) {
  return markdown
    .split(/\n\n/)
    .map((block) =>
      block.startsWith("```")
        ? `<pre><code>${block.replace(/^```\n?|```$/g, "").replace(/</g, "&lt;")}</code></pre>\n`
        : `<p>${block}</p>\n`,
    )
    .join("");
}

describe("Markdown", () => {
  it("shows the sanitised rendering with the caller's attributes", async () => {
    const root = mount(
      () => "x",
      async () =>
        '<p onclick="x()">hello <a href="/a" class="external-link" target="_blank">a</a></p><script>bad()</script>',
    );
    await waitFor(() => expect(root.innerHTML).toBe('<p>hello <a href="/a" class="external-link">a</a></p>'));
    expect(root.getAttribute("data-slot")).toBe("body");
  });

  it("falls back to the escaped text when the shell conversion fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const root = mount(
      () => "a <b>c</b>\nnext",
      () => Promise.reject(new Error("no shell")),
    );
    await waitFor(() => expect(root.textContent).toBe("a <b>c</b>next"));
    expect(root.querySelector("b")).toBeNull();
    expect(root.querySelectorAll("br").length).toBe(1);
    error.mockRestore();
  });

  it("keeps one wrapper and button per code block while the text grows", async () => {
    const [text, setText] = createSignal("intro\n\n```\ncode one\n```");
    const root = mount(text, tinyConverter);
    // Generous waits: highlighting runs on the test's one thread beside other suites.
    await waitFor(() => expect(root.querySelectorAll('[data-slot="markdown-copy-button"]').length).toBe(1), {
      timeout: 20_000,
    });
    const firstWrapper = root.querySelector('[data-component="markdown-code"]');

    setText("intro\n\n```\ncode one\n```\n\nmore text\n\n```\ncode two\n```");
    await waitFor(() => expect(root.querySelectorAll("pre").length).toBe(2), { timeout: 20_000 });
    expect(root.querySelectorAll('[data-component="markdown-code"]').length).toBe(2);
    expect(root.querySelectorAll('[data-slot="markdown-copy-button"]').length).toBe(2);
    expect(root.querySelector('[data-component="markdown-code"]')).toBe(firstWrapper);

    setText("intro only");
    await waitFor(() => expect(root.querySelectorAll('[data-component="markdown-code"]').length).toBe(0), {
      timeout: 20_000,
    });
  });

  it("shows the text as written until its first rendering arrives, so its place does not open up then", async () => {
    let finish!: (html: string) => void;
    const root = mount(
      () => "**Writing** the file",
      () => new Promise<string>((resolve) => (finish = resolve)),
    );
    await waitFor(() => expect(root.textContent).toBe("**Writing** the file"));
    expect(root.dataset.format).toBe("plain");
    finish("<p><strong>Writing</strong> the file</p>");
    await waitFor(() => expect(root.innerHTML).toBe("<p><strong>Writing</strong> the file</p>"));
    expect(root.dataset.format).toBeUndefined();
  });

  it("renders nothing for an empty text and does not cache it", async () => {
    const parse = vi.fn(tinyConverter);
    const root = mount(() => "", parse);
    await Promise.resolve();
    expect(root.innerHTML).toBe("");
    expect(renderCache.size).toBe(0);
  });

  it("converts a cached text once per key and hash", async () => {
    const parse = vi.fn(tinyConverter);
    const first = mount(() => "same", parse, "part-1");
    await waitFor(() => expect(first.textContent).toBe("same\n"));
    cleanup();
    const second = mount(() => "same", parse, "part-1");
    await waitFor(() => expect(second.textContent).toBe("same\n"));
    expect(parse).toHaveBeenCalledTimes(1);
  });

  it("draws a cached rendering as it mounts, without the written text or a conversion first", async () => {
    const parse = vi.fn(tinyConverter);
    const first = mount(() => "one\n\n```\ncode\n```", parse, "part-2");
    await waitFor(() => expect(first.querySelector('[data-component="markdown-code"] pre')).not.toBeNull());
    cleanup();
    // No wait: what a turn shown again puts in its first frame.
    const second = mount(() => "one\n\n```\ncode\n```", parse, "part-2");
    expect(second.dataset.format).toBeUndefined();
    expect(second.querySelector("p")?.textContent).toBe("one");
    expect(second.querySelectorAll('[data-component="markdown-code"] > pre').length).toBe(1);
    expect(second.querySelectorAll('[data-slot="markdown-copy-button"]').length).toBe(1);
    expect(parse).toHaveBeenCalledTimes(1);
  });

  it("copies exactly the block's code and restarts the 2 s reset on a second click", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const root = mount(() => '```\nlet a = "<b>";\n```', tinyConverter);
    await waitFor(() => expect(root.querySelector('[data-slot="markdown-copy-button"]')).not.toBeNull(), {
      timeout: 2000,
    });
    await new Promise((resolve) => setTimeout(resolve, 200)); // the copy set-up runs 150 ms after a patch
    const button = root.querySelector<HTMLButtonElement>('[data-slot="markdown-copy-button"]')!;

    vi.useFakeTimers();
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('let a = "<b>";\n');
    expect(button.getAttribute("data-copied")).toBe("true");
    expect(button.getAttribute("aria-label")).toBe("Copied!");

    await vi.advanceTimersByTimeAsync(1500);
    button.click();
    await vi.advanceTimersByTimeAsync(1500);
    expect(button.getAttribute("data-copied")).toBe("true");
    await vi.advanceTimersByTimeAsync(600);
    expect(button.hasAttribute("data-copied")).toBe(false);
    expect(button.getAttribute("title")).toBe("Copy");
  });
});

describe("a code block cut short by the highlighter's line time limit", () => {
  it("is converted again until fully coloured, and only the full rendering is cached", async () => {
    const colouring = await stallHighlighting(1);
    const converter = async () => '<pre><code class="language-ts">const stalled = 1;\n</code></pre>\n';
    const root = mount(() => "```ts\nconst stalled = 1;\n```", converter, "part-cut");
    const keyword = () => root.querySelector("pre.shiki span[style*='var(--syntax-keyword)']");
    await waitFor(() => expect(keyword()).not.toBeNull());
    // Coloured once cut short, then in full.
    expect(colouring).toHaveBeenCalledTimes(2);
    expect(root.querySelector("pre")?.textContent).toBe("const stalled = 1;\n");
    expect(renderCache.get("part-cut")?.html).toContain("var(--syntax-keyword)");
    expect(root.hasAttribute("data-partial")).toBe(false);
  });

  it("is never left less coloured without its mark when the machine stalls it a few times", async () => {
    // A finished answer is drawn by its part, then again by the turn's summary; on a loaded machine
    // these drawings and their next tries may all run past the limit before one comes out in time.
    const colouring = await stallHighlighting(4);
    const text = "```ts\nconst stalledOften = 1;\n```";
    const converter = async () => '<pre><code class="language-ts">const stalledOften = 1;\n</code></pre>\n';
    const view = render(() => (
      <MarkedProvider nativeParser={converter}>
        <Markdown text={text} cacheKey="part-answer" />
        <Markdown text={text} cacheKey="message-summary" />
      </MarkedProvider>
    ));
    const roots = [...view.container.querySelectorAll<HTMLElement>('[data-component="markdown"]')];
    const keyword = (root: HTMLElement) => root.querySelector("pre.shiki span[style*='var(--syntax-keyword)']");
    // Whenever a drawing is not marked partial, its code is fully coloured; and in the end both are.
    const unmarkedUncoloured: string[] = [];
    const seen = new MutationObserver(() => {
      for (const root of roots) {
        if (root.querySelector("pre.shiki") && !root.hasAttribute("data-partial") && !keyword(root))
          unmarkedUncoloured.push(root.innerHTML);
      }
    });
    seen.observe(view.container, { subtree: true, childList: true, attributes: true });
    await waitFor(
      () => {
        expect(unmarkedUncoloured).toEqual([]);
        expect(roots.map((root) => !!keyword(root) && !root.hasAttribute("data-partial"))).toEqual([true, true]);
      },
      { timeout: 10_000 },
    );
    seen.disconnect();
    expect(colouring.mock.calls.length).toBeGreaterThan(4);
  });

  it("stays marked partial when every try is cut, and is tried less and less often until it is left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const colouring = await stallHighlighting(100);
    const converter = async () => '<pre><code class="language-ts">const alwaysCut = 1;\n</code></pre>\n';
    const root = mount(() => "```ts\nconst alwaysCut = 1;\n```", converter, "part-always-cut");
    await vi.waitFor(() => expect(colouring).toHaveBeenCalledTimes(1));
    const tries: number[] = [];
    for (let second = 0; second < 90; second++) {
      await vi.advanceTimersByTimeAsync(1000);
      tries.push(colouring.mock.calls.length);
    }
    // Tried again 0.5, 1, 2, 4, 8 and 16 s after each cut rendering, then no more.
    expect(tries.slice(0, 4)).toEqual([2, 3, 3, 4]);
    expect(tries.indexOf(7)).toBe(31);
    expect(colouring).toHaveBeenCalledTimes(7);
    expect(root.hasAttribute("data-partial")).toBe(true);
    expect(root.querySelector("pre")?.textContent).toBe("const alwaysCut = 1;\n");
    expect(renderCache.has("part-always-cut")).toBe(false);
  });
});

describe("Markdown converted ahead of its component", () => {
  // The preparer of a Marked provider with this converter.
  function preparer(nativeParser: (markdown: string) => Promise<string>) {
    let prepare!: MarkdownPreparer;
    const Take = () => {
      prepare = useMarkdownPreparer();
      return null;
    };
    render(() => (
      <MarkedProvider nativeParser={nativeParser}>
        <Take />
      </MarkedProvider>
    ));
    return prepare;
  }

  it("is drawn with its rendering as the component mounts, converted once", async () => {
    const parse = vi.fn(tinyConverter);
    await preparer(parse)([
      { text: "one\n\n```\ncode\n```", cacheKey: "part-3" },
      { text: "two", cacheKey: "part-4" },
    ]);
    expect(parse).toHaveBeenCalledTimes(2);
    // No wait: what a turn built after the conversion puts in its first frame.
    const root = mount(() => "one\n\n```\ncode\n```", parse, "part-3");
    expect(root.dataset.format).toBeUndefined();
    expect(root.querySelector("p")?.textContent).toBe("one");
    expect(root.querySelectorAll('[data-component="markdown-code"] > pre').length).toBe(1);
    expect(parse).toHaveBeenCalledTimes(2);
  });

  it("shares its conversion with a component made while it runs", async () => {
    let finish!: (html: string) => void;
    const parse = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const prepared = preparer(parse)([{ text: "**Writing** the file", cacheKey: "part-5" }]);
    const root = mount(() => "**Writing** the file", parse, "part-5");
    expect(root.dataset.format).toBe("plain");
    finish("<p><strong>Writing</strong> the file</p>");
    await prepared;
    await waitFor(() => expect(root.innerHTML).toBe("<p><strong>Writing</strong> the file</p>"));
    expect(parse).toHaveBeenCalledTimes(1);
  });

  it("converts a text again when it changed after its conversion ahead", async () => {
    const parse = vi.fn(tinyConverter);
    await preparer(parse)([{ text: "first words", cacheKey: "part-6" }]);
    const root = mount(() => "other words", parse, "part-6");
    expect(root.dataset.format).toBe("plain");
    await waitFor(() => expect(root.innerHTML).toBe("<p>other words</p>\n"));
    expect(parse).toHaveBeenCalledTimes(2);
  });
});

describe("a refused clipboard", () => {
  it("shows a toast and leaves the copy button in its normal state", async () => {
    const writeText = vi.fn(async (_text: string) => {
      throw new DOMException("denied", "NotAllowedError");
    });
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(() => <ToastRegion />);
    const root = mount(() => "```\nsecret = 1\n```", tinyConverter);
    await waitFor(() => expect(root.querySelector('[data-slot="markdown-copy-button"]')).not.toBeNull(), {
      timeout: 2000,
    });
    await new Promise((resolve) => setTimeout(resolve, 200)); // the copy set-up runs 150 ms after a patch
    const button = root.querySelector<HTMLButtonElement>('[data-slot="markdown-copy-button"]')!;

    button.click();
    await waitFor(() => expect(document.body.textContent).toContain("Could not copy to the clipboard"));
    expect(writeText).toHaveBeenCalledWith("secret = 1\n");
    expect(button.hasAttribute("data-copied")).toBe(false);
  });
});

describe("Markdown outside the frame's provider", () => {
  it("shows the text as it is, never as markup", () => {
    const view = render(() => <Markdown text={"<b>x</b> *y*"} />);
    const root = view.container.querySelector('[data-component="markdown"]')!;
    expect(root.getAttribute("data-format")).toBe("plain");
    expect(root.textContent).toBe("<b>x</b> *y*");
    expect(root.querySelector("b")).toBeNull();
  });
});

describe("Markdown through the page's own renderer", () => {
  it("writes external links with escaped attributes and highlighted code", async () => {
    const view = render(() => (
      <MarkedProvider>
        <Markdown text={'[a](https://x.y/?q="><img> "t\\"i") and `c`\n\n```ts\nconst a = 1;\n```'} />
      </MarkedProvider>
    ));
    const root = view.container.querySelector('[data-component="markdown"]')!;
    await waitFor(() => expect(root.querySelector("a")).not.toBeNull(), { timeout: 5000 });
    const link = root.querySelector("a")!;
    expect(link.getAttribute("class")).toBe("external-link");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(root.querySelector("img")).toBeNull();
    await waitFor(() => expect(root.querySelector("pre.shiki")).not.toBeNull(), { timeout: 5000 });
  });
});
