// The page's start: the built HTML only preloads the entry module, and `start-entry.js`, run as the
// page runs it (a classic script over the real document), adds the module once a frame is on its way.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { entryAsPreload } from "../scripts/vite-plugin-entry-after-frame";

const source = readFileSync(resolve(__dirname, "../public/start-entry.js"), "utf8");

describe("the built page's entry", () => {
  it.each([
    {
      name: "the entry module becomes a preload",
      html: '<head><script type="module" crossorigin src="/assets/index-1a2b3c4d.js"></script>\n<link rel="stylesheet" href="/a.css"></head>',
      out: '<head><link rel="modulepreload" crossorigin href="/assets/index-1a2b3c4d.js" data-entry>\n<link rel="stylesheet" href="/a.css"></head>',
    },
    {
      name: "a page without an entry module is unchanged",
      html: '<head><script src="/start-entry.js" defer></script></head>',
      out: '<head><script src="/start-entry.js" defer></script></head>',
    },
    {
      name: "classic scripts are left alone",
      html: '<script id="fw-theme-preload-script" src="/fw-theme-preload.js"></script>',
      out: '<script id="fw-theme-preload-script" src="/fw-theme-preload.js"></script>',
    },
  ])("$name", ({ html, out }) => {
    expect(entryAsPreload(html)).toBe(out);
  });
});

describe("start-entry script", () => {
  let frames: FrameRequestCallback[];

  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    document.head.innerHTML = "";
    Object.defineProperty(document, "visibilityState", { configurable: true, value: "visible" });
  });

  function page(visibility: "visible" | "hidden", withEntry = true) {
    Object.defineProperty(document, "visibilityState", { configurable: true, value: visibility });
    if (withEntry)
      document.head.innerHTML = '<link rel="modulepreload" crossorigin href="/assets/index-1a2b3c4d.js" data-entry>';
    // eslint-disable-next-line no-new-func
    new Function(source)();
  }

  const modules = () => [...document.head.querySelectorAll("script")];

  it("adds the module once the first frame has been drawn, and only once", () => {
    page("visible");
    expect(modules()).toHaveLength(0);
    expect(frames).toHaveLength(1);
    frames[0](0);
    expect(modules()).toHaveLength(0);
    vi.advanceTimersByTime(0);
    expect(modules()).toHaveLength(1);
    const [script] = modules();
    expect(script.type).toBe("module");
    expect(script.src).toBe(new URL("/assets/index-1a2b3c4d.js", document.baseURI).href);
    expect(script.getAttribute("crossorigin")).toBe("");
    vi.advanceTimersByTime(2000);
    expect(modules()).toHaveLength(1);
  });

  it("adds the module at once in a hidden page", () => {
    page("hidden");
    expect(modules()).toHaveLength(1);
    expect(frames).toHaveLength(0);
  });

  it("still starts the page when no frame comes", () => {
    page("visible");
    vi.advanceTimersByTime(999);
    expect(modules()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(modules()).toHaveLength(1);
  });

  it("does nothing on a page without a preloaded entry", () => {
    page("visible", false);
    vi.advanceTimersByTime(2000);
    expect(modules()).toHaveLength(0);
    expect(frames).toHaveLength(0);
  });
});
