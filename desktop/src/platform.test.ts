import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrameworkPageApi } from "./framework";

type Fake = Record<string, any>;
const readGlobals = () => window.__FERNWICK__;

function installFramework(overrides: Fake = {}) {
  const invoke = vi.fn(async (command: string) => (command === "get_default_server_url" ? Promise.reject("no") : null));
  const api: Fake = {
    core: { invoke },
    event: { listen: vi.fn(async () => () => undefined) },
    window: {
      getCurrentWindow: () => ({
        isFocused: vi.fn(async () => false),
        show: vi.fn(async () => undefined),
        unminimize: vi.fn(async () => undefined),
        setFocus: vi.fn(async () => undefined),
      }),
    },
    webview: { setZoom: vi.fn(async () => undefined) },
    app: {},
    path: { homeDir: vi.fn(async () => "/home/ann/") },
    menu: {},
    os: { type: () => "linux" },
    http: { fetch: vi.fn(async () => new Response("ok")) },
    store: {
      load: vi.fn(async () => Promise.reject(new Error("no store in tests"))),
      loadWithEntries: vi.fn(async () => Promise.reject(new Error("no store in tests"))),
    },
    ...overrides,
  };
  window.__FRAMEWORK__ = api as unknown as FrameworkPageApi;
  return api;
}

async function freshPlatform(password: string | null, serverUrl = "http://127.0.0.1:4096") {
  vi.resetModules();
  const { createPlatform } = await import("./platform");
  return createPlatform({ password: () => password, serverUrl: () => serverUrl });
}

afterEach(() => {
  delete window.__FRAMEWORK__;
  delete window.__VELMOR__;
});

describe("authenticated fetch", () => {
  const auth = `Basic ${btoa("fernwick:secret")}`;
  it.each([
    ["the active server, a URL", "secret", "http://127.0.0.1:4096/session", auth],
    ["the active server, a request object", "secret", new Request("http://127.0.0.1:4096/session"), auth],
    ["another host", "secret", "https://example.com/notes", null],
    ["the same host on another port", "secret", "http://127.0.0.1:9999/x", null],
    ["a local server with an empty password", "", "http://127.0.0.1:4096/session", null],
  ])("to %s", async (_name, password, input, expected) => {
    const api = installFramework();
    const platform = await freshPlatform(password);
    await platform.fetch(input as RequestInfo, { headers: { "X-Other": "1" } });
    const [sent, init] = api.http.fetch.mock.calls[0];
    const headers = sent instanceof Request ? sent.headers : new Headers(init?.headers);
    expect(headers.get("Authorization")).toBe(expected);
    if (!(sent instanceof Request)) expect(headers.get("X-Other")).toBe("1");
  });
});

describe("notify", () => {
  it.each([
    ["permission denied", { granted: false, request: "denied", focused: false }, 0],
    ["a failed permission request", { granted: false, request: "throw", focused: false }, 0],
    ["the window has the focus", { granted: true, request: "granted", focused: true }, 0],
    ["the window is in the background", { granted: true, request: "granted", focused: false }, 1],
    ["permission granted on request", { granted: false, request: "granted", focused: false }, 1],
  ])("with %s: the right count of notifications, never a rejection", async (_name, setup, shown) => {
    const sendNotification = vi.fn(async () => undefined);
    installFramework({
      notification: {
        isPermissionGranted: async () => setup.granted,
        requestPermission: async () => {
          if (setup.request === "throw") throw new Error("no");
          return setup.request;
        },
        sendNotification,
        onAction: async () => () => undefined,
      },
      window: { getCurrentWindow: () => ({ isFocused: async () => setup.focused }) },
    });
    const platform = await freshPlatform(null);
    await expect(platform.notify("Done", "the task finished")).resolves.toBeUndefined();
    expect(sendNotification).toHaveBeenCalledTimes(shown);
  });
});

describe("updates", () => {
  it("with updates disabled reports none without asking the updater, and update rejects", async () => {
    const check = vi.fn();
    installFramework({ updater: { check } });
    const platform = await freshPlatform(null);
    expect(await platform.checkUpdate!()).toEqual({ updateAvailable: false });
    expect(check).not.toHaveBeenCalled();
    await expect(platform.update!()).rejects.toThrow("Updater not available");
  });

  it("reports progress with a total of 0 when the download has no length", async () => {
    vi.useFakeTimers();
    window.__VELMOR__ = { updaterEnabled: true };
    const found = {
      version: "0.2.0",
      body: "notes",
      download: vi.fn(async (onEvent: (event: unknown) => void) => {
        onEvent({ event: "Started", data: {} });
        onEvent({ event: "Progress", data: { chunkLength: 10 } });
        onEvent({ event: "Finished" });
      }),
      install: vi.fn(async () => undefined),
    };
    const relaunch = vi.fn(async () => undefined);
    installFramework({ updater: { check: async () => found }, process: { relaunch } });
    const platform = await freshPlatform(null);
    expect(await platform.checkUpdate!()).toEqual({ updateAvailable: true, version: "0.2.0", body: "notes" });
    const progress = vi.fn();
    const done = platform.update!(progress);
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(progress).toHaveBeenCalledWith(10, 0);
    expect(found.install).toHaveBeenCalled();
    expect(relaunch).toHaveBeenCalled();
    vi.useRealTimers();
  });
});

describe("memory state", () => {
  it("goes to the shell's one command for it, and passes its failure on", async () => {
    const invoke = vi.fn(async (command: string, args?: unknown) => {
      if ((args as { enabled?: boolean })?.enabled === false) throw "保存记忆设置失败: Permission denied";
      return command === "write_memory_state" ? null : undefined;
    });
    installFramework({ core: { invoke } });
    const platform = await freshPlatform(null);
    await platform.writeMemoryState!(true);
    expect(invoke).toHaveBeenCalledWith("write_memory_state", { enabled: true });
    await expect(platform.writeMemoryState!(false)).rejects.toBe("保存记忆设置失败: Permission denied");
  });
});

describe("zoom keys", () => {
  beforeEach(() => installFramework());
  it.each([
    [{ key: "=", ctrlKey: true, metaKey: false }, 1, false, 1.2],
    [{ key: "+", ctrlKey: true, metaKey: false }, 1, false, 1.2],
    [{ key: "-", ctrlKey: true, metaKey: false }, 0.2, false, 0.2],
    [{ key: "=", ctrlKey: true, metaKey: false }, 10, false, 10],
    [{ key: "0", ctrlKey: true, metaKey: false }, 3.4, false, 1],
    [{ key: "+", ctrlKey: false, metaKey: false }, 1, false, undefined],
    [{ key: "=", ctrlKey: true, metaKey: false }, 1, true, undefined], // macOS wants the command key
    [{ key: "=", ctrlKey: false, metaKey: true }, 1, true, 1.2],
  ])("%j at %d (macOS %s) gives %s", async (event, current, macos, expected) => {
    const { zoomFor } = await import("./zoom");
    expect(zoomFor(event, current, macos)).toBe(expected);
  });
});

describe("deep links", () => {
  it("queues batches in arrival order and announces each", async () => {
    installFramework();
    const { emitDeepLinks } = await import("./deep-link");
    delete window.__FERNWICK__;
    const seen: string[][] = [];
    window.addEventListener("fernwick:deep-link", (event) => seen.push((event as CustomEvent).detail.urls));
    emitDeepLinks([]);
    emitDeepLinks(["velmor://open?a"]);
    emitDeepLinks(["velmor://open?b", "velmor://open?c"]);
    expect(readGlobals()?.deepLinks).toEqual(["velmor://open?a", "velmor://open?b", "velmor://open?c"]);
    expect(seen).toEqual([["velmor://open?a"], ["velmor://open?b", "velmor://open?c"]]);
  });

  it("takes the start-up links and then the shell's event", async () => {
    let handler: (event: { payload: string[] }) => void = () => undefined;
    installFramework({
      deepLink: { getCurrent: async () => ["velmor://first"] },
      event: {
        listen: vi.fn(async (_name: string, h: typeof handler) => {
          handler = h;
          return () => undefined;
        }),
      },
    });
    const { listenForDeepLinks } = await import("./deep-link");
    delete window.__FERNWICK__;
    await listenForDeepLinks();
    handler({ payload: ["velmor://second"] });
    expect(readGlobals()?.deepLinks).toEqual(["velmor://first", "velmor://second"]);
  });
});

describe("notification clicks", () => {
  it("bring the window back and open the notification's own address", async () => {
    let clicked: (notification: { title: string; extra?: Record<string, unknown> }) => void = () => undefined;
    const shown = {
      show: vi.fn(async () => undefined),
      unminimize: vi.fn(async () => undefined),
      setFocus: vi.fn(async () => undefined),
    };
    const sendNotification = vi.fn(async () => undefined);
    installFramework({
      notification: {
        isPermissionGranted: async () => true,
        requestPermission: async () => "granted",
        sendNotification,
        onAction: vi.fn(async (handler: typeof clicked) => {
          clicked = handler;
          return () => undefined;
        }),
      },
      window: { getCurrentWindow: () => ({ isFocused: async () => false, ...shown }) },
    });
    const platform = await freshPlatform(null);
    await platform.notify("First", "one", "/a/session/1");
    await platform.notify("Second", "two", "/b/session/2");
    const popstate = vi.fn();
    window.addEventListener("popstate", popstate);
    clicked({ title: "First", extra: { href: "/a/session/1" } });
    await vi.waitFor(() => expect(location.pathname).toBe("/a/session/1"));
    expect(popstate).toHaveBeenCalledTimes(1);
    expect(shown.setFocus).toHaveBeenCalled();
    expect((window.__FRAMEWORK__ as unknown as Fake).notification.onAction).toHaveBeenCalledTimes(1);
  });
});

describe("external links", () => {
  it.each([
    ['<a class="external-link" href="https://example.com"><span id="t">x</span></a>', "https://example.com", true],
    ['<a href="/inside"><span id="t">x</span></a>', undefined, false],
    ['<a class="external-link"><span id="t">x</span></a>', undefined, false],
  ])("a click inside %s", async (html, opened, prevented) => {
    const { handleExternalClick } = await import("./external-links");
    document.body.innerHTML = html;
    const openLink = vi.fn();
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.addEventListener("click", (e) => handleExternalClick(e, openLink), { once: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(openLink.mock.calls[0]?.[0]).toBe(opened);
    expect(event.defaultPrevented).toBe(prevented);
  });
});

describe("store files at start", () => {
  it("asks the shell once for each of the global and default store files within the platform's creation, and reads them from that answer", async () => {
    const handle = {
      get: vi.fn(),
      entries: vi.fn(),
      set: vi.fn(),
      delete: vi.fn(),
      clear: vi.fn(),
      keys: vi.fn(),
      length: vi.fn(),
    };
    const held: Record<string, Array<[string, unknown]>> = {
      "fernwick.global.dat": [["language", '{"locale":"de"}']],
      "default.dat": [["layout.page", { sidebar: true }]],
    };
    const loadWithEntries = vi.fn(async (name: string) => ({ store: handle, entries: held[name] }));
    const load = vi.fn();
    installFramework({ store: { load, loadWithEntries } });
    vi.resetModules();
    const { createPlatform } = await import("./platform");
    const platform = createPlatform({ password: () => null, serverUrl: () => null });
    // Before any await: the calls must leave during the first render, not after it.
    expect(loadWithEntries.mock.calls.map(([name]) => name)).toEqual(["fernwick.global.dat", "default.dat"]);
    expect(await platform.storage?.("fernwick.global.dat").getItem("language")).toBe('{"locale":"de"}');
    expect(await platform.storage?.("default.dat").getItem("layout.page")).toBe('{"sidebar":true}');
    expect(await platform.storage?.("default.dat").getItem("language")).toBeNull();
    expect(loadWithEntries).toHaveBeenCalledTimes(2);
    expect([load, handle.get, handle.entries].map((call) => call.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it("reads a store file the shell cannot load as empty", async () => {
    const loadWithEntries = vi.fn(async (_name: string) => Promise.reject(new Error("no store in tests")));
    installFramework({ store: { load: vi.fn(), loadWithEntries } });
    vi.resetModules();
    const { createPlatform } = await import("./platform");
    const platform = createPlatform({ password: () => null, serverUrl: () => null });
    expect(await platform.storage?.("fernwick.global.dat").getItem("language")).toBeNull();
    expect(loadWithEntries).toHaveBeenCalledTimes(2);
  });
});
