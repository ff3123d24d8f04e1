// The editor in a DOM with its contexts replaced by small stand-ins: keys, shell mode, input methods
// and the model/DOM round trip.
import { cleanup, render } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PromptPart, StoredContextItem } from "../../context/prompt/prompt";

const state = vi.hoisted(() => ({
  calls: [] as Array<{ op: string; input: Record<string, unknown> }>,
  params: { dir: "L3Byb2o", id: "ses_1" } as { dir: string; id?: string },
  status: {} as Record<string, { type: string }>,
  // When set, file searches answer only once it settles.
  search: undefined as Promise<void> | undefined,
  prompt: undefined as unknown as {
    current: () => PromptPart[];
    cursor: () => number | undefined;
    dirty: () => boolean;
    set: (parts: readonly PromptPart[], cursor?: number) => void;
    reset: () => void;
    context: { items: () => StoredContextItem[]; add: () => void; remove: () => void };
  },
}));

vi.mock("@solidjs/router", () => ({ useParams: () => state.params, useNavigate: () => () => undefined }));
vi.mock("../../context/prompt/prompt", async (original) => ({
  ...(await original<typeof import("../../context/prompt/prompt")>()),
  usePrompt: () => state.prompt,
}));
// The folder's commands live in a store, which a read of the engine's list reconciles in place.
const commands = vi.hoisted(() => ({
  store: undefined as unknown as { list: Array<Record<string, string>> },
  set: undefined as unknown as (list: Array<Record<string, string>>) => void,
}));
vi.mock("../../context/sync/sync", async () => {
  const { createStore, reconcile } = await import("solid-js/store");
  const [store, setStore] = createStore({
    list: [{ name: "review", description: "Review changes", source: "command" }] as Array<Record<string, string>>,
  });
  commands.store = store;
  commands.set = (list) => setStore("list", reconcile(list));
  return {
    useSync: () => ({
      data: {
        agent: [
          { name: "build", mode: "primary" },
          { name: "explore", mode: "subagent" },
        ],
        get command() {
          return commands.store.list;
        },
        get session_status() {
          return state.status;
        },
        session_diff: {},
      },
      set: () => undefined,
    }),
  };
});
vi.mock("../../context/sdk/sdk", () => {
  const op = (name: string) => (input: Record<string, unknown>) => {
    state.calls.push({ op: name, input });
    return Promise.resolve({ data: {} });
  };
  return {
    useSDK: () => ({
      directory: "/proj",
      url: "http://127.0.0.1:1",
      client: {
        session: {
          create: op("create"),
          prompt: op("prompt"),
          command: op("command"),
          shell: op("shell"),
          abort: op("abort"),
        },
        find: {
          files: async () => {
            await state.search;
            return { data: ["README.md", "src/main.ts", "docs/a #1?.md"] };
          },
        },
      },
    }),
  };
});
vi.mock("../../context/local", () => ({
  useLocal: () => ({
    agent: { list: () => [{ name: "build" }], current: () => ({ name: "build" }), set: () => undefined },
    model: {
      current: () => ({ id: "scripted", name: "Scripted", provider: { id: "fernwick" } }),
      variant: { list: () => [], current: () => undefined, cycle: () => undefined },
    },
  }),
}));
vi.mock("../../context/file/file", () => ({
  useFile: () => ({ pathFromTab: () => undefined, tab: (p: string) => `file://${p}` }),
}));
vi.mock("../../context/layout/layout", () => ({
  useLayout: () => ({ tabs: () => ({ active: () => undefined, all: () => [], open: () => undefined }), fileTree: {} }),
}));
vi.mock("../../context/comments/comments", () => ({ useComments: () => ({ active: () => undefined }) }));
vi.mock("../../context/permission/permission", () => ({ usePermission: () => ({ permissionsEnabled: () => false }) }));
vi.mock("../../context/global-sync/global-sync", () => ({
  useGlobalSync: () => ({
    child: () => [{ provider: { all: [], connected: [], default: {} } }, () => undefined],
    data: { provider: { all: [], connected: [], default: {} } },
  }),
}));
vi.mock("../../command/command", () => ({
  useCommand: () => ({ options: () => [], keybind: () => "", trigger: () => undefined }),
}));
vi.mock("../../context/platform", () => ({
  usePlatform: () => ({
    fetch: globalThis.fetch,
    getSpeechServiceKey: async () => "speech-key",
    storage: () => ({ getItem: async () => null, setItem: async () => undefined, removeItem: async () => undefined }),
  }),
}));
vi.mock("../../i18n", () => ({ useLanguage: () => ({ t: (key: string) => key }) }));

import { promptText } from "./editor-dom";
import { DialogProvider } from "@velmor/ui/src/dialog";
import { PromptInput } from "./prompt-input";

function fakePrompt(initial: PromptPart[]) {
  return createRoot(() => {
    const [store, setStore] = createStore({ parts: initial, cursor: undefined as number | undefined });
    return {
      current: () => store.parts,
      cursor: () => store.cursor,
      dirty: () => promptText(store.parts) !== "" || store.parts.length > 1,
      set: (parts: readonly PromptPart[], cursor?: number) => {
        setStore(
          "parts",
          parts.map((part) => ({ ...part })),
        );
        if (cursor !== undefined) setStore("cursor", cursor);
      },
      reset: () => setStore({ parts: [{ type: "text", content: "", start: 0, end: 0 }], cursor: 0 }),
      context: { items: () => [], add: () => undefined, remove: () => undefined },
    };
  });
}

const text = (content: string): PromptPart[] => [{ type: "text", content, start: 0, end: content.length }];

function mount(initial = "") {
  state.prompt = fakePrompt(text(initial));
  const view = render(() => (
    <DialogProvider>
      <PromptInput />
    </DialogProvider>
  ));
  const editor = view.container.querySelector<HTMLDivElement>('[data-component="prompt-input"]')!;
  editor.focus();
  return { view, editor, form: view.container.querySelector<HTMLFormElement>('[data-component="prompt-form"]')! };
}

function caret(editor: HTMLElement, offset: number) {
  const node = editor.firstChild ?? editor;
  const range = document.createRange();
  range.setStart(node, Math.min(offset, node.textContent?.length ?? 0));
  range.collapse(true);
  const selection = window.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
}

function key(editor: HTMLElement, init: KeyboardEventInit & { keyCode?: number }) {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, "keyCode", { value: init.keyCode });
  editor.dispatchEvent(event);
  return event;
}

function type(editor: HTMLElement, value: string) {
  editor.textContent = value;
  caret(editor, value.length);
  editor.dispatchEvent(new InputEvent("input", { bubbles: true }));
}

// Types at the end of the editor's last text node, as a key press would after the caret.
function typeAfter(editor: HTMLElement, value: string) {
  const last = Array.from(editor.childNodes)
    .filter((node) => node.nodeType === Node.TEXT_NODE)
    .pop() as Text;
  last.data += value;
  const range = document.createRange();
  range.setStart(last, last.data.length);
  range.collapse(true);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
  editor.dispatchEvent(new InputEvent("input", { bubbles: true }));
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  state.calls = [];
  state.status = {};
  state.search = undefined;
  state.params = { dir: "L3Byb2o", id: "ses_1" };
  vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => setTimeout(() => fn(0), 0));
});
afterEach(() => {
  // Unmounted, so a prompt of an earlier test keeps no listeners on the document.
  cleanup();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe("shell mode", () => {
  it.each([
    ["on an empty prompt", "", 0, "shell", true],
    ["at the start of some text, which stays", "abc", 0, "shell", true],
    ["after some text it is just a character", "abc", 3, "normal", false],
  ])('"!" %s', (_name, initial, offset, mode, prevented) => {
    const { editor, form } = mount(initial);
    caret(editor, offset);
    const event = key(editor, { key: "!" });
    expect(form.dataset.mode).toBe(mode);
    expect(editor.dataset.mode).toBe(mode);
    expect(event.defaultPrevented).toBe(prevented);
    expect(promptText(state.prompt.current())).toBe(initial);
  });

  it.each([
    ["Escape", "ls", "normal"],
    ["Backspace on an empty prompt", "", "normal"],
    ["Backspace with text", "ls", "shell"],
  ])("%s", (_name, initial, mode) => {
    const { editor, form } = mount(initial);
    caret(editor, 0);
    key(editor, { key: "!" });
    const name = _name.startsWith("Escape") ? "Escape" : "Backspace";
    key(editor, { key: name });
    expect(form.dataset.mode).toBe(mode);
  });

  it("shows its placeholder and bar, opens no popover, and sends a shell command", async () => {
    const { editor, view } = mount("");
    caret(editor, 0);
    key(editor, { key: "!" });
    expect(view.container.querySelector('[data-slot="placeholder"]')?.textContent).toContain(
      "prompt.placeholder.shell",
    );
    expect(view.container.querySelector('[data-slot="shell-mode"]')).not.toBeNull();
    expect(view.container.querySelector('[data-action="skills"]')).toBeNull();
    type(editor, "ls @src /tmp");
    expect(view.container.querySelector('[data-component="prompt-popover"]')).toBeNull();
    key(editor, { key: "Enter" });
    await settle();
    expect(state.calls).toEqual([
      {
        op: "shell",
        input: {
          sessionID: "ses_1",
          agent: "build",
          model: { providerID: "fernwick", modelID: "scripted" },
          command: "ls @src /tmp",
        },
      },
    ]);
    expect(view.container.querySelector<HTMLFormElement>('[data-component="prompt-form"]')!.dataset.mode).toBe(
      "normal",
    );
  });
});

describe("input methods", () => {
  it.each([
    ["the event says it is composing", { isComposing: true }],
    ["the key code is 229", { keyCode: 229 }],
  ])("Enter does not send while %s", async (_name, init) => {
    const { editor } = mount("你好");
    caret(editor, 2);
    key(editor, { key: "Enter", ...init });
    await settle();
    expect(state.calls).toEqual([]);
  });

  it("neither sends on Enter nor redraws the DOM between composition start and end", async () => {
    const { editor } = mount("");
    editor.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    editor.textContent = "ni";
    const node = editor.firstChild;
    editor.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true }));
    state.prompt.set(text("changed elsewhere"));
    key(editor, { key: "Enter" });
    await settle();
    expect(state.calls).toEqual([]);
    expect(editor.firstChild).toBe(node);
    expect(editor.textContent).toBe("ni");

    editor.textContent = "你";
    caret(editor, 1);
    editor.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "你" }));
    expect(promptText(state.prompt.current())).toBe("你");
    key(editor, { key: "Enter" });
    await settle();
    expect(state.calls.map((call) => call.op)).toEqual(["prompt"]);
  });
});

describe("the model and the DOM", () => {
  it("draws a prompt set from outside, pills included", () => {
    const { editor } = mount("");
    state.prompt.set([
      { type: "text", content: "read ", start: 0, end: 5 },
      { type: "file", path: "a b.md", content: "@a b.md", start: 5, end: 12 },
      { type: "text", content: "\nnow", start: 12, end: 16 },
    ]);
    const pill = editor.querySelector<HTMLElement>('span[data-type="file"]')!;
    expect(pill.dataset.path).toBe("a b.md");
    expect(pill.getAttribute("contenteditable")).toBe("false");
    expect(editor.querySelectorAll("br")).toHaveLength(1);
    // The editor and each pill take their direction from their own text ("@util" is not "util@" in Arabic).
    expect(editor.getAttribute("dir")).toBe("auto");
    expect(pill.getAttribute("dir")).toBe("auto");
  });

  it('typing "@" opens the mention list and choosing a file inserts a pill and a new "@"', async () => {
    const { editor, view } = mount("");
    type(editor, "see @REA");
    await settle();
    const rows = () =>
      Array.from(
        view.container.querySelectorAll<HTMLElement>('[data-component="prompt-popover"] [data-slot="popover-row"]'),
      );
    await vi.waitFor(() => expect(rows().map((row) => row.dataset.atKey)).toContain("file:README.md"));
    rows()
      .find((row) => row.dataset.atKey === "file:README.md")!
      .click();
    await settle();
    await settle();
    const parts = state.prompt.current();
    expect(parts.map((part) => part.type)).toEqual(["text", "file", "text"]);
    expect(parts[1]).toMatchObject({ path: "README.md", content: "@README.md", start: 4, end: 14 });
    expect(promptText(parts)).toBe("see @README.md @");
    expect(view.container.querySelector('[data-component="prompt-popover"][data-kind="at"]')).not.toBeNull();
  });

  it.each([
    ["Escape", (editor: HTMLElement) => key(editor, { key: "Escape" }), "see @README.md "],
    ["leaving the editor", (editor: HTMLElement) => editor.dispatchEvent(new FocusEvent("blur")), "see @README.md "],
    ["typing on after a space", (editor: HTMLElement) => typeAfter(editor, " why?"), "see @README.md why?"],
    ["a next mention", (editor: HTMLElement) => typeAfter(editor, "src"), "see @README.md @src"],
  ] as const)('the "@" left after a chosen file goes unless it is used: %s', async (_, act, expected) => {
    const { editor, view } = mount("");
    type(editor, "see @REA");
    await settle();
    const row = () =>
      view.container.querySelector<HTMLElement>('[data-component="prompt-popover"] [data-at-key="file:README.md"]');
    await vi.waitFor(() => expect(row()).not.toBeNull());
    row()!.click();
    await settle();
    await settle();
    expect(promptText(state.prompt.current())).toBe("see @README.md @");
    act(editor);
    await settle();
    expect(promptText(state.prompt.current())).toBe(expected);
    expect(editor.textContent).toBe(expected);
  });

  it.each([
    ["picks the first file found for the typed text once the search answers", false, "see @README.md @"],
    ["picks nothing when the list was closed before the search answered", true, "see @REA"],
  ] as const)("Enter in the mention list while its search runs %s", async (_, close, expected) => {
    let answer!: () => void;
    state.search = new Promise((resolve) => (answer = resolve));
    const { editor, view } = mount("");
    type(editor, "see @REA");
    await settle();
    key(editor, { key: "Enter" });
    if (close) {
      key(editor, { key: "Escape" });
      expect(view.container.querySelector('[data-component="prompt-popover"]')).toBeNull();
    }
    answer();
    await settle();
    await settle();
    expect(promptText(state.prompt.current())).toBe(expected);
    expect(state.calls).toEqual([]);
  });

  it('a "/" inside a word opens no command list; at a word start it does', () => {
    const { editor, view } = mount("");
    type(editor, "docs/re");
    expect(view.container.querySelector('[data-component="prompt-popover"]')).toBeNull();
    type(editor, "docs /re");
    expect(view.container.querySelector('[data-component="prompt-popover"][data-kind="slash"]')).not.toBeNull();
  });

  it.each([
    ["a path after a space", "run: ls /tmp/proj60", "slash"],
    ["an e-mail address", "write to ann@example.com", "at"],
  ] as const)("Enter sends the prompt when %s opens a list with nothing in it", async (_, value, kind) => {
    const { editor, view } = mount("");
    type(editor, value);
    const popover = () => view.container.querySelector<HTMLElement>('[data-component="prompt-popover"]');
    await vi.waitFor(() => expect(popover()?.dataset.kind).toBe(kind));
    await settle();
    expect(popover()!.querySelectorAll('[data-slot="popover-row"]')).toHaveLength(0);
    key(editor, { key: "Enter" });
    await settle();
    expect(state.calls.map((call) => call.op)).toEqual(["prompt"]);
    expect(popover()).toBeNull();
  });

  it('a skill that reaches the folder\'s commands is offered in the skills list and the "/" list', async () => {
    const { editor, view } = mount("");
    const rows = () =>
      [...view.container.querySelectorAll('[data-component="prompt-popover"] [data-slot="popover-row"]')].map((row) =>
        row.getAttribute("data-slash-id"),
      );
    view.container.querySelector<HTMLButtonElement>('[data-action="skills"]')!.click();
    await settle();
    expect(rows()).toEqual([]);
    commands.set([
      { name: "review", description: "Review changes", source: "command" },
      { name: "tidy-notes", description: "Tidies notes", source: "skill" },
    ]);
    await vi.waitFor(() => expect(rows()).toEqual(["custom.tidy-notes"]));
    view.container.querySelector<HTMLButtonElement>('[data-action="skills"]')!.click();
    type(editor, "/tid");
    await vi.waitFor(() => expect(rows()).toEqual(["custom.tidy-notes"]));
    commands.set([{ name: "review", description: "Review changes", source: "command" }]);
  });

  it("Shift+Enter in an empty prompt shows a line break but leaves the prompt empty", async () => {
    const { editor, view } = mount("");
    caret(editor, 0);
    key(editor, { key: "Enter", shiftKey: true });
    expect(editor.querySelector("br")).not.toBeNull();
    expect(promptText(state.prompt.current())).toBe("");
    expect(view.container.querySelector('[data-slot="placeholder"]')).not.toBeNull();
    key(editor, { key: "Enter" });
    await settle();
    expect(state.calls).toEqual([]);
  });
});

describe("voice input", () => {
  // A microphone and recorder that record until stopped.
  function fakeMicrophone() {
    const recorders: { state: string; stop: () => void }[] = [];
    class FakeRecorder {
      state = "inactive";
      ondataavailable: ((event: { data: Blob }) => void) | null = null;
      onstop: (() => void) | null = null;
      constructor() {
        recorders.push(this);
      }
      start() {
        this.state = "recording";
      }
      stop() {
        this.state = "inactive";
        this.onstop?.();
      }
    }
    vi.stubGlobal("MediaRecorder", FakeRecorder);
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: async () => ({ getTracks: () => [] }) },
    });
    return recorders;
  }

  it.each([
    ["while a turn runs", "busy"],
    ["while idle", "idle"],
  ])("Escape while recording %s stops the recording only", async (_name, status) => {
    const recorders = fakeMicrophone();
    state.status = { ses_1: { type: status } };
    const { editor } = mount("draft");
    document.dispatchEvent(new KeyboardEvent("keydown", { code: "AltRight", bubbles: true }));
    await settle();
    await settle();
    expect(recorders.map((recorder) => recorder.state)).toEqual(["recording"]);

    key(editor, { key: "Escape" });
    await settle();
    expect(recorders[0].state).toBe("inactive");
    expect(state.calls.filter((call) => call.op === "abort")).toEqual([]);

    // With no recording, Escape stops the running turn as before.
    key(editor, { key: "Escape" });
    await settle();
    expect(state.calls.filter((call) => call.op === "abort")).toHaveLength(status === "busy" ? 1 : 0);
  });
});
