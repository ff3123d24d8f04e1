import { describe, expect, it } from "vitest";
import {
  buildKeyMap,
  countUse,
  frequentCommands,
  liveOptions,
  paletteSignatures,
  suggestedCommands,
  type CommandOption,
  type Usage,
} from "./catalog";
import { formatKeybind, isApplePlatform, parseKeybind, signatureFromEvent } from "./keybind";

const press = (
  key: string,
  mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {},
) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("key bindings", () => {
  it.each([
    ["MacIntel", true],
    ["iPhone", true],
    ["Linux x86_64", false],
    ["Win32", false],
  ])("%s is Apple: %s", (name, expected) => {
    expect(isApplePlatform(name)).toBe(expected);
  });

  it.each([
    ["mod+shift+p", false, "Ctrl+Shift+P"],
    ["mod+shift+p", true, "⇧⌘P"],
    ["ctrl+j,mod+k", true, "⌃J"],
    ["ctrl+j,mod+k", false, "Ctrl+J"],
    ["alt+arrowup", false, "Alt+↑"],
    ["mod+comma", false, "Ctrl+,"],
    ["mod+shift+backspace", false, "Ctrl+Shift+Backspace"],
    ["ctrl+alt+t", true, "⌃⌥T"],
    ["meta+space", false, "Meta+Space"],
    ["none", false, ""],
    ["", false, ""],
  ])("formats %s (apple %s) as %s", (text, apple, expected) => {
    expect(formatKeybind(text, apple)).toBe(expected);
  });

  it("reads case-insensitively with blanks around the alternatives", () => {
    expect(parseKeybind(" Ctrl+J , Mod+K ", false)).toEqual([
      { key: "j", ctrl: true, meta: false, shift: false, alt: false },
      { key: "k", ctrl: true, meta: false, shift: false, alt: false },
    ]);
  });

  it.each([
    ["Ctrl+, matches mod+comma elsewhere", "mod+comma", false, press(",", { ctrlKey: true }), true],
    ["Command+, matches mod+comma on Apple", "mod+comma", true, press(",", { metaKey: true }), true],
    ["mod+, never fires (the comma separates)", "mod+,", false, press(",", { ctrlKey: true }), false],
    ["mod+shift has no key", "mod+shift", false, press("Shift", { ctrlKey: true, shiftKey: true }), false],
    ["shift+mod+. with Shift reporting '.'", "shift+mod+.", false, press(".", { ctrlKey: true, shiftKey: true }), true],
    [
      "shift+mod+. with Shift reporting '>'",
      "shift+mod+.",
      false,
      press(">", { ctrlKey: true, shiftKey: true }),
      false,
    ],
    ["all modifiers must match", "mod+b", false, press("b", { ctrlKey: true, altKey: true }), false],
    ["the second alternative fires too", "ctrl+j,mod+k", false, press("k", { ctrlKey: true }), true],
    ["ctrl+` for the terminal", "ctrl+`", true, press("`", { ctrlKey: true }), true],
  ])("%s", (_name, binding, apple, event, fires) => {
    const option: CommandOption = { id: "x", title: "X", keybind: binding };
    const map = buildKeyMap([option], () => undefined, apple);
    expect(map.get(signatureFromEvent(event))?.id === "x").toBe(fires);
  });

  it("lets a stored binding replace the default, and none remove it", () => {
    const option: CommandOption = { id: "sidebar.toggle", title: "T", keybind: "mod+b" };
    const moved = buildKeyMap([option], () => "mod+j", false);
    expect(moved.has("b:1")).toBe(false);
    expect(moved.get("j:1")?.id).toBe("sidebar.toggle");
    expect(buildKeyMap([option], () => "none", false).size).toBe(0);
  });

  it("gives a taken signature to the newest registration and skips disabled commands", () => {
    const older = [{ id: "a", title: "A", keybind: "mod+b" }];
    const newer = [
      { id: "b", title: "B", keybind: "mod+b" },
      { id: "c", title: "C", keybind: "mod+b" },
      { id: "d", title: "D", keybind: "mod+d", disabled: true },
    ];
    const live = liveOptions([newer, older, [{ id: "b", title: "stale" }]]);
    expect(live.map((option) => option.id)).toEqual(["b", "c", "d", "a"]);
    const map = buildKeyMap(live, () => undefined, false);
    expect(map.get("b:1")?.id).toBe("b");
    expect(map.has("d:1")).toBe(false);
  });

  it("opens the palette with mod+shift+p unless the user moved it", () => {
    expect(paletteSignatures(undefined, true)).toEqual(new Set(["p:6"]));
    expect(paletteSignatures("ctrl+k", true)).toEqual(new Set(["k:1"]));
  });
});

describe("command usage", () => {
  it("lists the most used commands first, ties in stored order", () => {
    let usage: Record<string, Usage> = {};
    for (const id of ["b", "a", "a", "a", "c"]) usage = { ...usage, [id]: countUse(usage, id, 1) };
    expect(usage.a).toEqual({ count: 3, lastUsed: 1 });
    expect(frequentCommands(usage)).toEqual(["a", "b", "c"]);
    expect(frequentCommands({ z: { count: 0, lastUsed: 0 } })).toEqual([]);
  });

  it.each([
    ["frequent ones first", ["x", "session.next"], ["x", "session.next"]],
    ["the fixed suggestions without usage", [], ["session.new", "session.next"]],
  ])("suggests %s", (_name, frequent, expected) => {
    const offered = ["x", "session.next", "y", "session.new"].map((id) => ({ id, title: id }));
    expect(suggestedCommands(offered, frequent).map((option) => option.id)).toEqual(expected);
  });

  it("suggests the first five offered when none of the fixed ones is there", () => {
    const offered = ["a", "b", "c", "d", "e", "f"].map((id) => ({ id, title: id }));
    expect(suggestedCommands(offered, []).map((option) => option.id)).toEqual(["a", "b", "c", "d", "e"]);
  });
});
