import { afterEach, describe, expect, it } from "vitest"

import { diagramEditorUrl, editorEvent, EMPTY_DIAGRAM, loadMessage } from "./diagram-editor"

type Global = { __VELMOR__?: { onlineServicesUrl?: string } }

describe("diagram editor protocol", () => {
  const frame = {} as Window
  const origin = "https://embed.diagrams.net"
  const event = (data: unknown, source: Window | null = frame, from = origin) => ({ data, source, origin: from }) as unknown as MessageEvent

  afterEach(() => delete (globalThis as Global).__VELMOR__)

  it.each([
    ["init", JSON.stringify({ event: "init" }), { event: "init" }],
    ["save", JSON.stringify({ event: "save", xml: "<mxfile/>" }), { event: "save", xml: "<mxfile/>" }],
    ["exit", JSON.stringify({ event: "exit" }), { event: "exit" }],
    ["a save without xml", JSON.stringify({ event: "save" }), undefined],
    ["another event", JSON.stringify({ event: "autosave", xml: "x" }), undefined],
    ["text that is no JSON", "{init", undefined],
    ["an object instead of text", { event: "init" }, undefined],
    ["JSON null", "null", undefined],
  ])("reads %s", (_, data, expected) => expect(editorEvent(event(data), frame, origin)).toEqual(expected))

  it.each([
    ["another window", event(JSON.stringify({ event: "save", xml: "x" }), {} as Window)],
    ["another origin", event(JSON.stringify({ event: "save", xml: "x" }), frame, "https://evil.example")],
    ["no source", event(JSON.stringify({ event: "init" }), null)],
  ])("ignores a message from %s", (_, message) => expect(editorEvent(message, frame, origin)).toBeUndefined())

  it("loads the file's text, or an empty diagram for an empty file", () => {
    expect(JSON.parse(loadMessage("<mxfile>a</mxfile>"))).toEqual({ action: "load", autosave: 0, xml: "<mxfile>a</mxfile>" })
    expect(JSON.parse(loadMessage(""))).toEqual({ action: "load", autosave: 0, xml: EMPTY_DIAGRAM })
  })

  it("embeds the public editor, or the local stand-in the shell names", () => {
    expect(diagramEditorUrl()).toBe("https://embed.diagrams.net/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0")
    ;(globalThis as Global).__VELMOR__ = { onlineServicesUrl: "http://127.0.0.1:4567" }
    expect(diagramEditorUrl()).toBe("http://127.0.0.1:4567/drawio/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0")
  })
})
