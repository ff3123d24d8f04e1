import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { describe, expect, it, vi } from "vitest";
import { memoryFiles } from "../../utils/memory-files";
import { PlatformProvider, type Platform } from "../platform";
import { ServerProvider, useServer } from "./server";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) =>
  waitForBase(check, { timeout: 10_000, ...options });

async function mountServer(extra: Partial<Platform> = {}) {
  const fetch = vi.fn(async () => Response.json({ healthy: true, version: "1" }));
  const platform = { storage: memoryFiles().storage, fetch, ...extra } as unknown as Platform;
  let server: ReturnType<typeof useServer> | undefined;
  function Capture() {
    server = useServer();
    return <span data-testid="ready" />;
  }
  const view = render(() => (
    <PlatformProvider value={platform}>
      <ServerProvider defaultUrl="127.0.0.1:4096/">
        <Capture />
      </ServerProvider>
    </PlatformProvider>
  ));
  await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
  return server as ReturnType<typeof useServer>;
}

describe("server context", () => {
  it("starts on the default server and reports its health", async () => {
    const server = await mountServer();
    expect(server.url).toBe("http://127.0.0.1:4096");
    expect(server.isLocal()).toBe(true);
    await waitFor(() => expect(server.healthy()).toBe(true));
  });

  it("checks the server again as soon as the shell says the engine runs again", async () => {
    // The periodic check, every 10 s, is left out, so only the shell's word can bring a second check;
    // the short timers of the waits below run as ever.
    const own = globalThis.setInterval;
    const interval = vi
      .spyOn(globalThis, "setInterval")
      .mockImplementation(((run: () => void, ms?: number) =>
        ms !== undefined && ms >= 5000 ? 0 : own(run, ms)) as unknown as typeof setInterval);
    let up = false;
    const restarts = new Set<() => void>();
    const server = await mountServer({
      fetch: vi.fn(async () => {
        if (!up) throw new TypeError("error sending request for url: Couldn't connect to server (ECONNREFUSED)");
        return Response.json({ healthy: true, version: "1" });
      }),
      onServerRestart: (handler) => {
        restarts.add(handler);
        return () => void restarts.delete(handler);
      },
    });
    try {
      await waitFor(() => expect(server.healthy()).toBe(false));
      up = true;
      restarts.forEach((handler) => handler());
      await waitFor(() => expect(server.healthy()).toBe(true));
    } finally {
      interval.mockRestore();
    }
  });

  it.each([
    {
      name: "adding the default server does not list it",
      steps: [["add", "http://127.0.0.1:4096/"]],
      list: [],
      active: "http://127.0.0.1:4096",
    },
    {
      name: "adding a listed server again only makes it active",
      steps: [
        ["add", "a:1"],
        ["add", "b:2"],
        ["add", "a:1"],
      ],
      list: ["http://a:1", "http://b:2"],
      active: "http://a:1",
    },
    {
      name: "removing the active server picks the first listed",
      steps: [
        ["add", "a:1"],
        ["add", "b:2"],
        ["remove", "b:2"],
      ],
      list: ["http://a:1"],
      active: "http://a:1",
    },
    {
      name: "removing the last listed server returns to the default",
      steps: [
        ["add", "a:1"],
        ["remove", "a:1"],
      ],
      list: [],
      active: "http://127.0.0.1:4096",
    },
    {
      name: "blank text changes nothing",
      steps: [
        ["add", "   "],
        ["remove", " "],
      ],
      list: [],
      active: "http://127.0.0.1:4096",
    },
  ])("$name", async ({ steps, list, active }) => {
    const server = await mountServer();
    for (const [op, url] of steps) (op === "add" ? server.add : server.remove)(url);
    expect([...server.list]).toEqual(list);
    expect(server.url).toBe(active);
  });

  it("shares one project list among local servers and keeps a remote one apart", async () => {
    const server = await mountServer();
    for (const worktree of ["/c", "/b", "/a"]) server.projects.open(worktree);
    server.projects.move("/a", 2);
    expect(server.projects.list().map((entry) => entry.worktree)).toEqual(["/b", "/c", "/a"]);
    server.setActive("http://localhost:5000");
    expect(server.projects.list().map((entry) => entry.worktree)).toEqual(["/b", "/c", "/a"]);
    server.add("https://remote.example");
    expect(server.projects.list()).toEqual([]);
  });
});
