// The MCP dialog in a DOM with the sync store and the engine client replaced by stand-ins: rows
// follow refreshes of the status map and keep their nodes while their server stays, and a switch
// connects a server and shows the map the engine answers with.
import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { DialogProvider, useDialog } from "@velmor/ui/src/dialog";
import { onMount } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { McpStatusMap } from "../../components/status-popover/mcp";

// The first mount loads the dialog's whole module graph, which takes seconds on a busy machine.

const state = vi.hoisted(() => ({
  calls: [] as string[],
  answer: {} as Record<string, { status: string; error?: string }>,
}));

const [data, setData] = createStore<{ mcp: McpStatusMap }>({ mcp: {} });
const refresh = (map: McpStatusMap) => setData("mcp", reconcile(map));

vi.mock("../../context/sync/sync", () => ({
  useSync: () => ({ data, set: (key: "mcp", value: never) => setData(key, value) }),
}));
vi.mock("../../context/sdk/sdk", () => ({
  useSDK: () => ({
    client: {
      mcp: {
        connect: async ({ name }: { name: string }) => state.calls.push(`connect ${name}`),
        disconnect: async ({ name }: { name: string }) => state.calls.push(`disconnect ${name}`),
        status: async () => ({ data: state.answer }),
      },
    },
  }),
}));

const { DialogSelectMcp } = await import("./dialog-select-mcp");
const { LanguageProvider } = await import("../../i18n");

function mountDialog() {
  function Opener() {
    const dialog = useDialog();
    onMount(() => dialog.show(() => <DialogSelectMcp />));
    return null;
  }
  render(() => (
    <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
      <DialogProvider>
        <Opener />
      </DialogProvider>
    </LanguageProvider>
  ));
}

const row = (name: string) => document.querySelector<HTMLElement>(`[data-slot="list-item"][data-key="${name}"]`);
const names = () =>
  [...document.querySelectorAll<HTMLElement>('[data-slot="list-item"]')].map((item) => item.dataset.key);
const statusOf = (name: string) => row(name)?.querySelector('[data-slot="mcp-status"]')?.textContent;
const description = () =>
  document.querySelector('[data-component="dialog-select-mcp"]')?.closest('[role="dialog"]')?.textContent ?? "";

beforeEach(() => {
  state.calls = [];
  refresh({ docs: { status: "disabled" }, search: { status: "connected" } });
});
afterEach(() => document.body.replaceChildren());

describe("DialogSelectMcp", () => {
  it("keeps the node of every row whose server stays through a refresh", async () => {
    mountDialog();
    await waitFor(() => expect(names()).toEqual(["docs", "search"]));
    const docs = row("docs");
    const search = row("search");
    expect(description()).toContain("1 of 2 enabled");

    // A status that changes updates its row in place; the other row is untouched.
    refresh({ docs: { status: "failed", error: "exited with code 1" }, search: { status: "connected" } });
    await waitFor(() => expect(statusOf("docs")).toBe("failed"));
    expect(row("docs")?.querySelector('[data-slot="mcp-error"]')?.textContent).toBe("exited with code 1");
    expect(row("docs")).toBe(docs);
    expect(row("search")).toBe(search);

    // A server that comes is listed in name order; one that goes leaves the list.
    refresh({ alpha: { status: "connected" }, docs: { status: "failed", error: "exited with code 1" } });
    await waitFor(() => expect(names()).toEqual(["alpha", "docs"]));
    expect(description()).toContain("1 of 2 enabled");
  });

  it("connects a server from its switch and shows the map the engine answers with", async () => {
    state.answer = { docs: { status: "connected" }, search: { status: "connected" } };
    mountDialog();
    await waitFor(() => expect(names()).toEqual(["docs", "search"]));
    const docs = row("docs");
    const toggle = docs!.querySelector<HTMLInputElement>('[data-slot="switch-input"]')!;
    expect(toggle.checked).toBe(false);
    fireEvent.click(toggle);
    await waitFor(() => expect(statusOf("docs")).toBe("connected"));
    expect(state.calls).toEqual(["connect docs"]);
    expect(row("docs")).toBe(docs);
    expect(row("docs")!.querySelector<HTMLInputElement>('[data-slot="switch-input"]')!.checked).toBe(true);
  });
});
