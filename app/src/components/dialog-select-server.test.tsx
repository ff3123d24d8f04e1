import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import { fakeEngine } from "../context/global-sync/fake-engine";
import { useServer } from "../context/server/server";
import { DialogSelectServer } from "./dialog-select-server";
import { looksComplete, orderServers } from "./dialog-select-server-rules";
import { $, $$, must, showOnEngine } from "./dialog-test-support";

describe("server list rules", () => {
  it.each([
    ["localhost:4096", true],
    ["myhost", false],
    ["my.host", true],
    ["127.0.0.1", true],
    ["host:8080", true],
    ["  ", false],
  ])("%s looks complete: %s", (text, expected) => expect(looksComplete(text)).toBe(expected));

  it("puts the current server first, then healthy, unchecked and unhealthy ones in their order", () => {
    const status = { "http://b": { healthy: false }, "http://c": { healthy: true }, "http://e": { healthy: true } };
    expect(orderServers(["http://a", "http://b", "http://c", "http://d", "http://e"], "http://b", status)).toEqual([
      "http://b",
      "http://c",
      "http://e",
      "http://a",
      "http://d",
    ]);
  });
});

/** The local engine and two other servers, each answering its own health. */
function servers() {
  const engine = fakeEngine({
    "GET /global/health": (url: URL) => {
      if (url.host === "127.0.0.1:4096") return { healthy: true, version: "1.2.3" };
      if (url.host === "good.example:80" || url.host === "good.example") return { healthy: true, version: "2.0.0" };
      if (url.host === "sick.example") return { healthy: false };
      return new TypeError("Load failed");
    },
    "GET /path": { home: "/home/ann", directory: "/home/ann" },
    "GET /project": [],
    "GET /provider": { all: [], connected: [], default: {} },
    "GET /provider/auth": {},
    "GET /global/config": {},
  });
  return engine;
}

const stored = {
  "fernwick.global.dat": {
    server: JSON.stringify({ list: ["http://sick.example", "http://good.example"], projects: {}, lastProject: {} }),
  },
};

describe("server dialog", () => {
  afterEach(cleanup);

  it("shows each server's health dot and version, and refuses to switch to an unhealthy one", async () => {
    const engine = servers();
    const { history } = showOnEngine(engine, () => <DialogSelectServer />, {
      stored,
      platform: { getDefaultServerUrl: async () => "good.example", setDefaultServerUrl: async () => undefined },
    });
    await waitFor(() =>
      expect($$('[data-slot="server-row"]').map((row) => `${row.dataset.url}=${row.dataset.status}`)).toEqual([
        "http://127.0.0.1:4096=healthy",
        "http://good.example=healthy",
        "http://sick.example=unhealthy",
      ]),
    );
    expect($('[data-url="http://127.0.0.1:4096"] [data-slot="server-version"]')?.textContent).toBe("1.2.3");
    expect($('[data-url="http://127.0.0.1:4096"] [data-slot="server-current"]')?.textContent).toBe("Current Server");
    await waitFor(() => expect($('[data-url="http://good.example"]')?.textContent).toContain("Default"));
    fireEvent.click($('[data-url="http://sick.example"]')!.closest('[data-slot="list-item"]')!);
    expect($('[data-component="dialog-select-server"]')).toBeTruthy();
    fireEvent.click($('[data-url="http://good.example"]')!.closest('[data-slot="list-item"]')!);
    await waitFor(() => expect(history.get()).toBe("/"));
    await waitFor(() => expect($('[data-component="dialog-select-server"]')).toBeNull());
  });

  it("keeps the server the app started with listed after switching away, and switches back to it", async () => {
    const engine = servers();
    let server!: ReturnType<typeof useServer>;
    function OnAnotherServer() {
      server = useServer();
      server.setActive("http://good.example");
      return <DialogSelectServer />;
    }
    const { history } = showOnEngine(engine, () => <OnAnotherServer />, { stored });
    await waitFor(() =>
      expect($$('[data-slot="server-row"]').map((row) => `${row.dataset.url}=${row.dataset.status}`)).toEqual([
        "http://good.example=healthy",
        "http://127.0.0.1:4096=healthy",
        "http://sick.example=unhealthy",
      ]),
    );
    fireEvent.click($('[data-url="http://127.0.0.1:4096"]')!.closest('[data-slot="list-item"]')!);
    await waitFor(() => expect(history.get()).toBe("/"));
    expect(server.url).toBe("http://127.0.0.1:4096");
    expect(server.list).toEqual(["http://sick.example", "http://good.example"]);
  });

  it("adds only a server that answers, with a preview dot while typing", async () => {
    const engine = servers();
    showOnEngine(engine, () => <DialogSelectServer />, { stored });
    fireEvent.click(await waitFor(() => must('[data-action="server-add"]')));
    const input = await waitFor(() => must('[data-slot="server-input"]') as HTMLInputElement);
    fireEvent.input(input, { target: { value: "nowhere" } });
    expect($('[data-slot="list-item-add"] [data-slot="status-dot"]')?.dataset.status).toBe("unknown");
    fireEvent.input(input, { target: { value: "down.example:1" } });
    await waitFor(() =>
      expect($('[data-slot="list-item-add"] [data-slot="status-dot"]')?.dataset.status).toBe("unhealthy"),
    );
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect($('[data-slot="server-error"]')?.textContent).toBe("Could not connect to server"));
    expect($('[data-component="dialog-select-server"]')).toBeTruthy();
  });
});
