import { render } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderCatalogue } from "./providers";

const state = vi.hoisted(() => ({
  catalogue: undefined as unknown as ProviderCatalogue,
  agents: [] as Array<Record<string, unknown>>,
  config: {} as Record<string, unknown>,
}));

vi.mock("./providers", async (original) => {
  const actual = await original<typeof import("./providers")>();
  return {
    ...actual,
    useProviders: () => {
      const view = () => actual.makeProviderView(state.catalogue);
      return {
        all: () => view().all,
        connected: () => view().connected,
        default: () => view().default,
        popular: () => view().popular,
        paid: () => view().paid,
      };
    },
  };
});
vi.mock("../utils/persist", () => ({
  Persist: { global: (key: string) => ({ key }) },
  persisted: (_target: unknown, store: [unknown, unknown]) => [store[0], store[1], Promise.resolve(null), () => true],
}));
vi.mock("./sync/sync", () => ({
  useSync: () => ({ data: { agent: state.agents, config: state.config, path: { directory: "/p" } } }),
}));
vi.mock("./sdk/sdk", () => ({ useSDK: () => ({ directory: "/p" }) }));

import { LocalProvider, useLocal, type Local } from "./local";
import { ModelsProvider, useModels, type Models } from "./models";

function mount() {
  let local!: Local;
  let models!: Models;
  function Probe() {
    local = useLocal();
    models = useModels();
    return null;
  }
  render(() => (
    <ModelsProvider>
      <LocalProvider>
        <Probe />
      </LocalProvider>
    </ModelsProvider>
  ));
  return { local, models };
}

const key = (providerID: string, modelID: string) => ({ providerID, modelID });

beforeEach(() => {
  state.catalogue = {
    all: [
      {
        id: "acme",
        models: {
          m1: { id: "m1", variants: { low: {}, high: {} } },
          m2: { id: "m2", release_date: "2020-01-01", family: "f" },
          m3: { id: "m3" },
        },
      },
      { id: "offline", models: { z: { id: "z" } } },
    ],
    connected: ["acme"],
    default: { acme: "m3" },
  };
  state.agents = [
    { name: "build", mode: "primary" },
    { name: "helper", mode: "subagent" },
    { name: "secret", mode: "primary", hidden: true },
    { name: "plan", mode: "primary", model: key("acme", "m1") },
  ];
  state.config = {};
});

describe("Local context", () => {
  it("lists selectable agents and wraps when moving through them, taking the agent's own model", () => {
    const { local } = mount();
    expect(local.agent.list().map((agent) => agent.name)).toEqual(["build", "plan"]);
    expect(local.agent.current()?.name).toBe("build");
    expect(local.model.current()?.id).toBe("m3"); // provider default
    local.agent.move(1);
    expect([local.agent.current()?.name, local.model.current()?.id]).toEqual(["plan", "m1"]);
    local.agent.move(1);
    expect(local.agent.current()?.name).toBe("build");
    local.agent.move(-1);
    expect(local.agent.current()?.name).toBe("plan");
    local.agent.set("nobody");
    expect(local.agent.current()?.name).toBe("build");
  });

  it("gives no agent and no model when only subagents exist", () => {
    state.agents = [{ name: "helper", mode: "subagent" }];
    const { local } = mount();
    expect(local.agent.current()).toBeUndefined();
    expect(local.model.current()).toBeUndefined();
  });

  it("skips a configured model of a provider that is not connected and uses the recent one", () => {
    state.config = { model: "offline/z" };
    const { local, models } = mount();
    models.recent.push(key("acme", "m2"));
    expect(local.model.current()?.id).toBe("m2");
  });

  it("makes a hidden model visible when chosen and records it as recent on request", () => {
    const { local, models } = mount();
    models.setVisibility(key("acme", "m2"), false);
    expect(models.visible(key("acme", "m2"))).toBe(false);
    local.model.set(key("acme", "m2"), { recent: true });
    expect(models.visible(key("acme", "m2"))).toBe(true);
    expect(local.model.current()?.id).toBe("m2");
    expect(local.model.recent().map((entry) => entry.id)).toEqual(["m2"]);
    local.agent.move(1); // another agent keeps its own choice
    expect(local.model.current()?.id).toBe("m1");
  });

  it("cycles the current model's variants through none", () => {
    const { local } = mount();
    local.model.set(key("acme", "m1"));
    const seen = [0, 1, 2].map(() => (local.model.variant.cycle(), local.model.variant.current()));
    expect(seen).toEqual(["low", "high", undefined]);
    local.model.set(key("acme", "m3"));
    local.model.variant.cycle();
    expect(local.model.variant.current()).toBeUndefined();
  });
});
