import { describe, expect, it } from "vitest";
import {
  contextBreakdown,
  contextFigures,
  percentLabel,
  splitInput,
  systemPromptOf,
  toolCharacters,
} from "./context-figures";

describe("input token breakdown", () => {
  it("keeps the estimates when they fit and gives the rest to other", () => {
    // 600 estimated tokens against 1000 input tokens: 100 each from 400 characters, and 200 from 800.
    const segments = splitInput(1000, { system: 400, user: 400, assistant: 800, tool: 800 });
    expect(segments.map((segment) => [segment.key, segment.tokens])).toEqual([
      ["system", 100],
      ["user", 100],
      ["assistant", 200],
      ["tool", 200],
      ["other", 400],
    ]);
  });

  it("scales estimates down by input over their sum and gives other the rounding remainder", () => {
    // 1500 estimated against 1000: each scaled by two thirds, rounded down.
    const segments = splitInput(1000, { system: 4 * 750, user: 4 * 749, assistant: 4 * 1, tool: 0 });
    expect(segments.map((segment) => [segment.key, segment.tokens])).toEqual([
      ["system", 500],
      ["user", 499], // 499.33 rounded down
      ["other", 1], // the assistant's 0.67 is dropped and the remainder goes here
    ]);
  });

  it("leaves out empty segments and gives nothing without input tokens", () => {
    expect(splitInput(0, { system: 10, user: 0, assistant: 0, tool: 0 })).toEqual([]);
    expect(splitInput(10, { system: 0, user: 40, assistant: 0, tool: 0 }).map((segment) => segment.key)).toEqual([
      "user",
    ]);
  });

  it.each([
    [12.25, "12.3%"],
    [40, "40%"],
    [33.333, "33.3%"],
    [0.04, "0%"],
  ])("labels %f as %s", (value, label) => expect(percentLabel(value)).toBe(label));

  it.each([
    [{ status: "completed", input: { a: 1, b: 2, c: 3 }, output: "x".repeat(100) }, 148],
    [{ status: "pending", input: {}, raw: '{"a":' }, 5],
    [{ status: "error", input: { a: 1 }, error: "boom" }, 20],
    [{ status: "running", input: { a: 1 }, output: "ignored" }, 16],
  ])("counts tool state %j as %i characters", (state, count) =>
    expect(toolCharacters({ type: "tool", state })).toBe(count),
  );

  it("counts user text, file and agent mentions, assistant text and reasoning, and tools", () => {
    const messages = [
      { id: "m1", role: "user" },
      { id: "m2", role: "assistant", tokens: { input: 1000 } },
    ];
    const parts: Record<string, unknown[]> = {
      m1: [
        { type: "text", text: "x".repeat(40) },
        { type: "file", source: { text: { value: "@a.ts" } } },
        { type: "agent", source: { value: "@bld" } },
      ],
      m2: [
        { type: "text", text: "y".repeat(8) },
        { type: "reasoning", text: "z".repeat(4) },
        { type: "tool", state: { status: "completed", input: {}, output: "o".repeat(8) } },
      ],
    };
    const segments = contextBreakdown(messages[1], "s".repeat(4), messages, (id) => parts[id] as never);
    expect(Object.fromEntries(segments.map((segment) => [segment.key, segment.tokens]))).toEqual({
      system: 1,
      user: 13,
      assistant: 3,
      tool: 2,
      other: 981,
    });
  });
});

describe("context figures", () => {
  const providers = [
    {
      id: "acme",
      name: "Acme",
      models: { big: { id: "big", name: "Big", limit: { context: 200_000, output: 32_000 } } },
    },
  ];

  it("reads the last assistant message that reported tokens, its model's limit and the total cost", () => {
    const figures = contextFigures(
      [
        { id: "1", role: "user" },
        {
          id: "2",
          role: "assistant",
          providerID: "acme",
          modelID: "big",
          tokens: { input: 1000, output: 500, reasoning: 0, cache: { read: 500, write: 0 } },
          cost: 0.5,
        },
        { id: "3", role: "assistant", providerID: "acme", modelID: "big", tokens: { input: 0, output: 0 }, cost: 0.25 },
      ],
      providers,
    );
    expect([figures.message?.id, figures.total, figures.limit, figures.usage, figures.cost, figures.counts]).toEqual([
      "2",
      2000,
      200_000,
      1,
      0.75,
      { all: 3, user: 1, assistant: 2 },
    ]);
  });

  it("shows no usage for a model no longer in the catalogue", () => {
    const figures = contextFigures(
      [{ id: "2", role: "assistant", providerID: "gone", modelID: "x", tokens: { input: 10 } }],
      providers,
    );
    expect([figures.provider, figures.limit, figures.usage, figures.total]).toEqual([
      undefined,
      undefined,
      undefined,
      10,
    ]);
  });

  it("takes the system prompt of the last user message that has one, trimmed", () => {
    expect(systemPromptOf([{ id: "1", system: " first " }, { id: "2" }])).toBe("first");
    expect(
      systemPromptOf([
        { id: "1", system: "first" },
        { id: "2", system: "  " },
      ]),
    ).toBeUndefined();
  });
});
