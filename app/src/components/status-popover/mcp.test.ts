import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import {
  checkHealth,
  connectedCount,
  createMcpToggle,
  mcpRows,
  orderServers,
  overallTone,
  type McpStatusMap,
} from "./mcp";

function fakeClient(map: { current: McpStatusMap }, fail?: "connect" | "status") {
  const calls: string[] = [];
  let release: () => void = () => undefined;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const client = {
    mcp: {
      connect: vi.fn(async ({ name }: { name: string }) => {
        calls.push(`connect ${name}`);
        await gate;
        if (fail === "connect") throw Object.assign(new Error("boom"), { data: { message: "spawn failed" } });
        map.current = { ...map.current, [name]: { status: "connected" } };
      }),
      disconnect: vi.fn(async ({ name }: { name: string }) => {
        calls.push(`disconnect ${name}`);
        await gate;
        map.current = { ...map.current, [name]: { status: "disabled" } };
      }),
      status: vi.fn(async () => {
        calls.push("status");
        if (fail === "status") throw new Error("gone");
        return { data: map.current };
      }),
    },
  };
  return { client, calls, release };
}

describe("MCP switch", () => {
  it("disconnects a connected server, reloads the map, and ignores a second switch meanwhile", async () => {
    const server = {
      current: { docs: { status: "connected" }, web: { status: "failed", error: "x" } } as McpStatusMap,
    };
    const store = { map: server.current };
    const fake = fakeClient(server);
    await createRoot(async (dispose) => {
      const toggle = createMcpToggle({
        client: () => fake.client,
        map: () => store.map,
        replace: (next) => (store.map = next),
      });
      const running = toggle.toggle("docs");
      expect(toggle.loading()).toBe("docs");
      await toggle.toggle("web");
      fake.release();
      await running;
      expect(toggle.loading()).toBeUndefined();
      dispose();
    });
    expect(fake.calls).toEqual(["disconnect docs", "status"]);
    expect(store.map.docs.status).toBe("disabled");
  });

  it.each(["connect", "status"] as const)("keeps the old map and reports when %s fails", async (fail) => {
    const server = { current: { docs: { status: "disabled" } } as McpStatusMap };
    const store = { map: server.current };
    const fake = fakeClient(server, fail);
    fake.release();
    const errors: unknown[] = [];
    await createRoot(async (dispose) => {
      const toggle = createMcpToggle({
        client: () => fake.client,
        map: () => store.map,
        replace: (next) => (store.map = next),
        onError: (e) => errors.push(e),
      });
      await toggle.toggle("docs");
      expect(toggle.loading()).toBeUndefined();
      dispose();
    });
    expect(errors).toHaveLength(1);
    expect(store.map).toEqual({ docs: { status: "disabled" } });
  });

  it("sorts rows by name and counts the connected ones", () => {
    const map = { b: { status: "connected" }, a: { status: "failed", error: "no" }, c: { status: "disabled" } };
    expect(mcpRows(map).map((row) => row.name)).toEqual(["a", "b", "c"]);
    expect(connectedCount(map)).toBe(1);
    expect(connectedCount(undefined)).toBe(0);
  });
});

describe("status popover", () => {
  it.each([
    [true, { a: { status: "connected" }, b: { status: "disabled" } }, "success"],
    [true, { a: { status: "needs_auth" } }, "critical"],
    [false, {}, "critical"],
    [undefined, { a: { status: "failed" } }, "unknown"],
  ] as const)("tones the dot for healthy=%s", (healthy, map, tone) => {
    expect(overallTone(healthy, map as McpStatusMap)).toBe(tone);
  });

  it("keeps the active server first, then healthy, unchecked and unhealthy ones in list order", () => {
    const status = { "http://b": { healthy: true }, "http://c": { healthy: false }, "http://e": { healthy: true } };
    expect(orderServers("http://a", ["http://c", "http://b", "http://a", "http://d", "http://e"], status)).toEqual([
      "http://a",
      "http://b",
      "http://e",
      "http://d",
      "http://c",
    ]);
  });

  it("reads health as true only for healthy true, and a failure or a hang as unhealthy", async () => {
    const answer = (data: unknown) => () => ({ global: { health: async () => ({ data }) } });
    expect(await checkHealth(answer({ healthy: true, version: "1.2" }))).toEqual({ healthy: true, version: "1.2" });
    expect(await checkHealth(answer({ healthy: "yes" }))).toEqual({ healthy: false });
    expect(await checkHealth(() => ({ global: { health: async () => Promise.reject(new Error("refused")) } }))).toEqual(
      { healthy: false },
    );
    let aborted = false;
    const hang = (signal: AbortSignal) => {
      signal.addEventListener("abort", () => (aborted = true));
      return { global: { health: () => new Promise<{ data?: unknown }>(() => undefined) } };
    };
    expect(await checkHealth(hang, 20)).toEqual({ healthy: false });
    expect(aborted).toBe(true);
  });
});
