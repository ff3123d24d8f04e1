// The model pickers in a DOM, with the Local context and the providers view replaced by stand-ins:
// the popover under the prompt's model button (choosing, closing, where the focus goes) and the
// free-models dialog handing a provider to its connect dialog.
import { fireEvent, render, waitFor } from "@solidjs/testing-library";
import { DialogProvider, useDialog } from "@velmor/ui/src/dialog";
import { onMount, type JSX } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelEntry } from "../context/model-rules";

const state = vi.hoisted(() => ({
  chosen: [] as Array<unknown>,
  current: undefined as unknown,
}));

const entry = (provider: string, id: string, name: string): ModelEntry =>
  ({
    id,
    name,
    provider: { id: provider, name: provider },
    cost: { input: 1 },
    limit: { context: 1000 },
  }) as unknown as ModelEntry;
const models = [
  entry("scripted", "test", "Test model"),
  entry("scripted", "second", "Second model"),
  entry("fernwick", "free", "Free model"),
];

vi.mock("../context/local", () => ({
  useLocal: () => ({
    model: {
      list: () => models,
      current: () => state.current,
      visible: () => true,
      set: (key: unknown) => state.chosen.push(key),
      setVisibility: () => undefined,
    },
  }),
}));
vi.mock("../context/providers", () => ({
  POPULAR_PROVIDERS: ["fernwick", "anthropic", "openai"],
  useProviders: () => ({
    popular: () => [
      { id: "openai", name: "OpenAI" },
      { id: "anthropic", name: "Anthropic" },
    ],
    paid: () => [],
  }),
}));
vi.mock("./dialog-connect-provider", () => ({
  DialogConnectProvider: (props: { provider: string }) => (
    <div data-component="connect-stand-in" data-provider={props.provider} />
  ),
}));
vi.mock("./dialog-select-provider", () => ({
  DialogSelectProvider: () => <div data-component="select-provider-stand-in" />,
}));

const { DialogSelectModelUnpaid, ModelSelectorPopover } = await import("./dialog-select-model");
const { LanguageProvider } = await import("../i18n");

const mount = (view: () => JSX.Element) =>
  render(() => (
    <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
      <DialogProvider>{view()}</DialogProvider>
    </LanguageProvider>
  ));

const $ = (selector: string) => document.body.querySelector<HTMLElement>(selector);
const trigger = () => $('[data-action="model-choose"]')!;

function mountPopover() {
  return mount(() => (
    <>
      <button type="button" data-testid="elsewhere">
        elsewhere
      </button>
      <ModelSelectorPopover triggerAs="button" triggerProps={{ type: "button", "data-action": "model-choose" }}>
        {(open: boolean) => <span data-open={open ? "" : undefined}>Model</span>}
      </ModelSelectorPopover>
    </>
  ));
}

async function openPopover() {
  fireEvent.click(trigger());
  await waitFor(() => expect($('[data-component="model-selector"]')).not.toBeNull());
  const search = $('[data-component="model-selector"] [data-slot="list-search-input"]')!;
  search.focus();
  return search;
}

beforeEach(() => {
  state.chosen = [];
  state.current = undefined;
});
afterEach(() => document.body.replaceChildren());

describe("ModelSelectorPopover", () => {
  it("lists the connected providers' models, not the engine's own, and closes on a choice", async () => {
    mountPopover();
    expect(trigger().querySelector("[data-open]")).toBeNull();
    await openPopover();
    expect(trigger().querySelector("[data-open]")).not.toBeNull();
    const keys = [
      ...document.querySelectorAll<HTMLElement>('[data-component="model-selector"] [data-slot="list-item"]'),
    ].map((row) => row.dataset.key);
    expect(keys).toEqual(["scripted:second", "scripted:test"]);
    fireEvent.click($('[data-key="scripted:second"]')!);
    expect(state.chosen).toEqual([{ providerID: "scripted", modelID: "second" }]);
    await waitFor(() => expect($('[data-component="model-selector"]')).toBeNull());
  });

  it("gives the focus back to its button after Escape, and not after a press outside", async () => {
    mountPopover();
    const search = await openPopover();
    fireEvent.keyDown(search, { key: "Escape" });
    await waitFor(() => expect($('[data-component="model-selector"]')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(trigger()));

    await openPopover();
    const elsewhere = $('[data-testid="elsewhere"]')!;
    fireEvent.pointerDown(elsewhere);
    elsewhere.focus();
    await waitFor(() => expect($('[data-component="model-selector"]')).toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(document.activeElement).toBe(elsewhere);
  });

  it("stays open while its own search field is used", async () => {
    mountPopover();
    const search = await openPopover();
    fireEvent.pointerDown(search);
    fireEvent.input(search, { target: { value: "sec" } });
    await waitFor(() =>
      expect(
        [...document.querySelectorAll<HTMLElement>('[data-slot="list-item"]')].map((row) => row.dataset.key),
      ).toEqual(["scripted:second"]),
    );
    expect($('[data-component="model-selector"]')).not.toBeNull();
  });
});

describe("DialogSelectModelUnpaid", () => {
  function mountUnpaid() {
    function Opener() {
      const dialog = useDialog();
      onMount(() => dialog.show(() => <DialogSelectModelUnpaid />));
      return null;
    }
    mount(() => <Opener />);
  }

  it("opens the connect dialog of the chosen provider", async () => {
    mountUnpaid();
    const providers = () => [
      ...document.querySelectorAll<HTMLElement>(
        '[data-component="dialog-select-model-unpaid"] section:last-child [data-slot="list-item"]',
      ),
    ];
    await waitFor(() => expect(providers().map((row) => row.dataset.key)).toEqual(["anthropic", "openai"]));
    fireEvent.click(providers()[1]!);
    await waitFor(() => expect($('[data-component="connect-stand-in"]')?.dataset.provider).toBe("openai"));
    expect($('[data-component="dialog-select-model-unpaid"]')).toBeNull();
  });

  it("lists every model as free and shows every provider from its last button", async () => {
    mountUnpaid();
    const free = () => [
      ...document.querySelectorAll<HTMLElement>(
        '[data-component="dialog-select-model-unpaid"] section:first-child [data-slot="list-item"]',
      ),
    ];
    await waitFor(() =>
      expect(free().map((row) => row.dataset.key)).toEqual(["scripted:test", "scripted:second", "fernwick:free"]),
    );
    expect(free().every((row) => row.textContent?.includes("Free"))).toBe(true);
    fireEvent.click($('[data-action="providers-all"]')!);
    await waitFor(() => expect($('[data-component="select-provider-stand-in"]')).not.toBeNull());
  });
});
