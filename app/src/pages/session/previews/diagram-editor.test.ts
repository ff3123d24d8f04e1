import { afterEach, describe, expect, it } from "vitest";

import {
  DIAGRAM_EDITOR_SANDBOX,
  diagramEditorUrl,
  editorEvent,
  EMPTY_DIAGRAM,
  giveEditorConsent,
  hasEditorConsent,
  loadMessage,
} from "./diagram-editor";

type Global = { __VELMOR__?: { onlineServicesUrl?: string } };

describe("diagram editor protocol", () => {
  const frame = {} as Window;
  const origin = "https://embed.diagrams.net";
  const event = (data: unknown, source: Window | null = frame, from = origin) =>
    ({ data, source, origin: from }) as unknown as MessageEvent;

  afterEach(() => delete (globalThis as Global).__VELMOR__);

  it.each([
    ["init", JSON.stringify({ event: "init" }), { event: "init" }],
    ["save", JSON.stringify({ event: "save", xml: "<mxfile/>" }), { event: "save", xml: "<mxfile/>" }],
    ["exit", JSON.stringify({ event: "exit" }), { event: "exit" }],
    ["a save without xml", JSON.stringify({ event: "save" }), undefined],
    ["another event", JSON.stringify({ event: "autosave", xml: "x" }), undefined],
    ["text that is no JSON", "{init", undefined],
    ["an object instead of text", { event: "init" }, undefined],
    ["JSON null", "null", undefined],
  ])("reads %s", (_, data, expected) => expect(editorEvent(event(data), frame, origin)).toEqual(expected));

  it.each([
    ["another window", event(JSON.stringify({ event: "save", xml: "x" }), {} as Window)],
    ["another origin", event(JSON.stringify({ event: "save", xml: "x" }), frame, "https://evil.example")],
    ["no source", event(JSON.stringify({ event: "init" }), null)],
  ])("ignores a message from %s", (_, message) => expect(editorEvent(message, frame, origin)).toBeUndefined());

  it("loads the file's text, or an empty diagram for an empty file", () => {
    expect(JSON.parse(loadMessage("<mxfile>a</mxfile>"))).toEqual({
      action: "load",
      autosave: 0,
      xml: "<mxfile>a</mxfile>",
    });
    expect(JSON.parse(loadMessage(""))).toEqual({ action: "load", autosave: 0, xml: EMPTY_DIAGRAM });
  });

  it("embeds the public editor, or the local stand-in the shell names", () => {
    expect(diagramEditorUrl()).toBe(
      "https://embed.diagrams.net/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0",
    );
    (globalThis as Global).__VELMOR__ = { onlineServicesUrl: "http://127.0.0.1:4567" };
    expect(diagramEditorUrl()).toBe(
      "http://127.0.0.1:4567/drawio/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0",
    );
  });
});

describe("diagram editor consent", () => {
  const memory = (initial?: string) => {
    const values = new Map<string, string>(initial === undefined ? [] : [["velmor-diagram-editor-consent", initial]]);
    return {
      getItem: (key: string) => values.get(key) ?? null,
      setItem: (key: string, value: string) => void values.set(key, value),
    };
  };
  const editor = "https://embed.diagrams.net";

  it("is not given until the user agrees, then remembered for that editor only", () => {
    const store = memory();
    expect(hasEditorConsent(editor, store)).toBe(false);
    giveEditorConsent(editor, store);
    expect(hasEditorConsent(editor, store)).toBe(true);
    expect(hasEditorConsent("http://127.0.0.1:4567", store)).toBe(false);
    giveEditorConsent(editor, store);
    expect(JSON.parse(store.getItem("velmor-diagram-editor-consent")!)).toEqual([editor]);
  });

  it.each([
    ["text that is no JSON", "{"],
    ["an object", JSON.stringify({ [editor]: true })],
    ["a list of other editors", JSON.stringify(["https://other.example"])],
  ])("a stored entry holding %s is no consent, and agreeing replaces it cleanly", (_, stored) => {
    const store = memory(stored);
    expect(hasEditorConsent(editor, store)).toBe(false);
    giveEditorConsent(editor, store);
    expect(hasEditorConsent(editor, store)).toBe(true);
  });

  it("a storage that refuses writes leaves the consent ungiven, without an error", () => {
    const store = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => giveEditorConsent(editor, store)).not.toThrow();
    expect(hasEditorConsent(editor, store)).toBe(false);
  });

  it("the editor's frame keeps its own origin and never navigates the app", () => {
    const flags = DIAGRAM_EDITOR_SANDBOX.split(" ");
    expect(flags).toContain("allow-scripts");
    expect(flags).not.toContain("allow-top-navigation");
    expect(flags).not.toContain("allow-top-navigation-by-user-activation");
  });
});
