import { render, waitFor as waitForBase } from "@solidjs/testing-library";
import { describe, expect, it, vi } from "vitest";
import { memoryFiles } from "../../utils/memory-files";
import { PlatformProvider, type Platform } from "../platform";
import { ServerProvider, useServer } from "./server";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) =>
  waitForBase(check, { timeout: 10_000, ...options });

async function mountServer() {
  const fetch = vi.fn(async () => Response.json({ healthy: true, version: "1" }));
  const platform = { storage: memoryFiles().storage, fetch } as unknown as Platform;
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
