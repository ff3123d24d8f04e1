import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal, For, type JSX } from "solid-js";
import { createStore, produce, reconcile, type SetStoreFunction } from "solid-js/store";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DataProvider, type DataStore } from "../context/data";
import { DialogProvider } from "../dialog/dialog-stack";
import { DiffComponentProvider } from "../diff/context";
import { I18nProvider, builtinI18n } from "../i18n/context";
import type { MessageInfo, MessagePart, SessionStatus } from "../message-part/types";
import { assistant, reasoning, sessionID, text, tool, user } from "./fixtures";
import { SessionTurn } from "./session-turn";
import { isolation } from "../helpers/bidi-test-support";

interface Seed {
  messages: MessageInfo[];
  parts: Record<string, MessagePart[]>;
  status?: SessionStatus;
  permission?: DataStore["permission"][string];
  question?: DataStore["question"][string];
}

function mount(
  seed: Seed,
  turn: (props: { messageID: string }) => JSX.Element = (props) => (
    <SessionTurn sessionID={sessionID} messageID={props.messageID} />
  ),
) {
  const [store, setStore] = createStore<DataStore>({
    message: { [sessionID]: seed.messages as never },
    part: seed.parts as never,
    permission: seed.permission ? { [sessionID]: seed.permission } : {},
    question: seed.question ? { [sessionID]: seed.question } : {},
    session_status: seed.status ? { [sessionID]: seed.status as never } : {},
  });
  const userIDs = () =>
    (store.message[sessionID] ?? []).filter((message) => message.role === "user").map((message) => message.id);
  const view = render(() => (
    <DialogProvider>
      <DiffComponentProvider
        component={(props: { after: { name: string } }) => <pre data-testid="diff">{props.after.name}</pre>}
      >
        <DataProvider
          data={store}
          directory="/home/ada/proj"
          onPermissionRespond={async () => undefined}
          onQuestionReply={async () => undefined}
          onQuestionReject={async () => undefined}
          onNavigateToSession={() => undefined}
        >
          <For each={userIDs()}>{(id) => <div data-turn={id}>{turn({ messageID: id })}</div>}</For>
        </DataProvider>
      </DiffComponentProvider>
    </DialogProvider>
  ));
  return { view, store, setStore };
}

const q = (root: ParentNode, selector: string) => root.querySelector(selector);
const turnOf = (id: string) => document.querySelector(`[data-turn="${id}"]`)!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "Date"] });
  vi.setSystemTime(100_000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SessionTurn", () => {
  it("a finished reply without tools shows no trigger row, only the user message and the summary", () => {
    mount({
      messages: [user("msg_1", 90_000), assistant("msg_2", "msg_1", { time: { created: 91_000, completed: 102_000 } })],
      parts: {
        msg_1: [text("p0", "msg_1", "hello")],
        msg_2: [text("p1", "msg_2", "  Hi there, see /home/ada/proj/src/a.ts  ")],
      },
    });
    const turn = turnOf("msg_1");
    expect(q(turn, '[data-slot="session-turn-response-trigger"]')).toBeNull();
    expect(q(turn, '[data-component="user-message"]')?.textContent).toContain("hello");
    expect(q(turn, '[data-slot="session-turn-markdown"]')?.textContent).toBe("Hi there, see /src/a.ts");
    expect(q(turn, '[aria-live="polite"]')?.textContent).toBe("Hi there, see /src/a.ts");
  });

  it("keeps the prompt's height for its sticky offsets from the observer's reports, without reading the box", () => {
    // A stand-in observer the test reports through, as the page does after a layout.
    const observers: { callback: ResizeObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        targets: Element[] = [];
        constructor(callback: ResizeObserverCallback) {
          observers.push({ callback, targets: this.targets });
        }
        observe(target: Element) {
          this.targets.push(target);
        }
        disconnect() {}
      },
    );
    try {
      mount({
        messages: [
          user("msg_1", 90_000),
          assistant("msg_2", "msg_1", { time: { created: 91_000, completed: 102_000 } }),
        ],
        parts: { msg_1: [text("p0", "msg_1", "hello")], msg_2: [text("p1", "msg_2", "Hi")] },
      });
      const turn = turnOf("msg_1");
      const sticky = q(turn, '[data-slot="session-turn-sticky"]')!;
      const boxRead = vi.spyOn(sticky, "getBoundingClientRect");
      const watching = observers.find((observer) => observer.targets.includes(sticky))!;
      const root = q(turn, '[data-component="session-turn"]') as HTMLElement;
      for (const [height, offset] of [
        [48.2, "49px"],
        [96, "96px"],
      ] as const) {
        const entry = {
          target: sticky,
          borderBoxSize: [{ blockSize: height, inlineSize: 400 }],
        } as unknown as ResizeObserverEntry;
        watching.callback([entry], {} as ResizeObserver);
        expect(root.style.getPropertyValue("--session-turn-sticky-height")).toBe(offset);
      }
      expect(boxRead).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a busy session shows the spinner, the status and the timer only in its last turn", () => {
    mount({
      messages: [
        user("msg_1"),
        assistant("msg_2", "msg_1", { time: { created: 2_000, completed: 14_000 } }),
        user("msg_3", 95_000),
        assistant("msg_4", "msg_3"),
      ],
      parts: {
        msg_2: [tool("p1", "msg_2", "read"), text("p2", "msg_2", "done")],
        msg_4: [tool("p3", "msg_4", "grep", { status: "running" })],
      },
      status: { type: "busy" },
    });
    const older = turnOf("msg_1");
    const last = turnOf("msg_3");
    expect(q(older, '[data-component="spinner"]')).toBeNull();
    expect(q(older, '[data-slot="session-turn-status"]')?.textContent).toBe("Show steps");
    expect(q(older, '[data-slot="session-turn-duration"]')?.textContent).toBe("13s");
    expect(q(last, '[data-component="spinner"]')).not.toBeNull();
    expect(q(last, '[data-component="shimmer"]')?.textContent).toBe("Searching the codebase");
    expect(q(last, '[data-component="elapsed-timer"]')?.textContent).toBe("5s");
    expect(q(last, '[data-slot="session-turn-summary-section"]')).toBeNull();
  });

  it("in Arabic the running count and the finished figure read alike", () => {
    const { setStore } = mount(
      {
        messages: [user("msg_1", 95_000), assistant("msg_2", "msg_1")],
        parts: { msg_2: [tool("p1", "msg_2", "bash", { status: "running" })] },
        status: { type: "busy" },
      },
      (props) => (
        <I18nProvider value={{ locale: () => "ar", t: builtinI18n.t }}>
          <SessionTurn sessionID={sessionID} messageID={props.messageID} />
        </I18nProvider>
      ),
    );
    const turn = turnOf("msg_1");
    expect(q(turn, '[data-component="elapsed-timer"]')?.textContent).toBe("5 ث");
    vi.advanceTimersByTime(11_000);
    expect(q(turn, '[data-component="elapsed-timer"]')?.textContent).toBe("16 ث");
    setStore("message", sessionID, 1, "time", { created: 96_000, completed: 111_000 });
    setStore("session_status", sessionID, { type: "idle" });
    expect(q(turn, '[data-slot="session-turn-duration"]')?.textContent).toBe("16 ث");
  });

  it("shows the retry line with its countdown and attempt, and leaves the seconds out once due", () => {
    const { setStore } = mount({
      messages: [user("msg_1"), assistant("msg_2", "msg_1")],
      parts: { msg_2: [] },
      status: { type: "retry", attempt: 2, message: "r".repeat(61), next: 103_000 },
    });
    const line = () => q(turnOf("msg_1"), '[data-slot="session-turn-retry"]')?.textContent;
    expect(line()).toBe(`${"r".repeat(60)}... · retrying in 3s (#2)`);
    expect(isolation(q(turnOf("msg_1"), '[data-slot="session-turn-retry"]')!, "rrr")).toEqual([
      `isolated: ${"r".repeat(60)}...`,
    ]);
    setStore("session_status", sessionID, { type: "retry", attempt: 3, message: "overloaded", next: 50_000 });
    expect(line()).toBe("overloaded · retrying (#3)");
  });

  it("a shell-mode turn shows only its bash card", () => {
    mount({
      messages: [user("msg_1"), assistant("msg_2", "msg_1")],
      parts: { msg_1: [text("p0", "msg_1", "ls", { synthetic: true })], msg_2: [tool("p1", "msg_2", "bash")] },
    });
    const turn = turnOf("msg_1");
    expect(turn.querySelectorAll('[data-component^="tool-part"]').length).toBeGreaterThan(0);
    expect(q(turn, '[data-component="user-message"]')).toBeNull();
    expect(q(turn, '[data-slot="session-turn-sticky"]')).toBeNull();
  });

  it("expanded steps keep reasoning while working and leave it and the answer to the summary once idle", () => {
    const [expanded] = createSignal(true);
    const { setStore } = mount(
      {
        messages: [user("msg_1"), assistant("msg_2", "msg_1")],
        parts: {
          msg_2: [
            reasoning("p1", "msg_2", "pondering"),
            tool("p2", "msg_2", "read"),
            text("p3", "msg_2", "the answer"),
          ],
        },
        status: { type: "busy" },
      },
      (props) => <SessionTurn sessionID={sessionID} messageID={props.messageID} stepsExpanded={expanded()} />,
    );
    const steps = () => q(turnOf("msg_1"), '[data-slot="session-turn-collapsible-content-inner"]')!;
    expect(q(steps(), '[data-component="reasoning-part"]')?.textContent).toBe("pondering");
    expect(q(steps(), '[data-component="text-part"]')?.textContent).toContain("the answer");
    expect(steps().getAttribute("aria-hidden")).toBe("true");

    setStore("session_status", sessionID, { type: "idle" });
    expect(q(steps(), '[data-component="reasoning-part"]')).toBeNull();
    expect(q(steps(), '[data-component="text-part"]')).toBeNull();
    expect(q(turnOf("msg_1"), '[data-slot="session-turn-markdown"]')?.textContent).toBe("the answer");
    expect(q(turnOf("msg_1"), '[data-slot="session-turn-status"]')?.textContent).toBe("Hide steps");
  });

  // The folder's store fills a message's part list two ways: the stream inserts each part into the
  // list, and a read of the session's messages replaces it (with an empty list when the engine had
  // stored the message but none of its parts yet). The steps follow the list either way.
  it.each<[string, Seed["parts"], SessionStatus, (setStore: SetStoreFunction<DataStore>) => void]>([
    [
      "its parts first unknown, then read as an empty list",
      {},
      { type: "busy" },
      (setStore) => setStore("part", "msg_2", reconcile([])),
    ],
    [
      "steps opened while idle, then the session works again",
      { msg_2: [tool("p1", "msg_2", "read")] },
      { type: "idle" },
      (setStore) => setStore("session_status", sessionID, { type: "busy" }),
    ],
  ])("expanded steps show the tool call the stream adds with its permission card: %s", (_, parts, status, before) => {
    const { setStore } = mount(
      {
        messages: [user("msg_1"), assistant("msg_2", "msg_1")],
        parts,
        status,
        permission: [{ id: "per_1", sessionID, permission: "edit", tool: { messageID: "msg_2", callID: "call_p2" } }],
      },
      (props) => <SessionTurn sessionID={sessionID} messageID={props.messageID} stepsExpanded />,
    );
    before(setStore);
    const edit = tool("p2", "msg_2", "edit", {
      status: "running",
      input: { filePath: "notes.txt", oldString: "original", newString: "changed" },
    });
    setStore(
      "part",
      "msg_2",
      produce((list) => void list.push(edit as never)),
    );
    vi.advanceTimersByTime(100);
    const steps = q(turnOf("msg_1"), '[data-slot="session-turn-collapsible-content-inner"]')!;
    expect(
      q(steps, '[data-component="tool-part-wrapper"][data-tool="edit"] [data-component="permission-prompt"]'),
    ).not.toBeNull();
  });

  it("the user's message shows the parts the stream adds after a read brought its list empty", () => {
    const { setStore } = mount({ messages: [user("msg_1")], parts: {}, status: { type: "busy" } });
    setStore("part", "msg_1", reconcile([]));
    setStore(
      "part",
      "msg_1",
      produce((list) => void list.push(text("u1", "msg_1", "write notes.txt: changed") as never)),
    );
    expect(q(turnOf("msg_1"), '[data-component="user-message"]')?.textContent).toContain("write notes.txt: changed");
  });

  it("shows the turn's first error as an error card, without text when the error has none", () => {
    mount({
      messages: [
        user("msg_1"),
        assistant("msg_2", "msg_1", { error: { data: { message: "Provider said no" } } }),
        user("msg_3"),
        assistant("msg_4", "msg_3", { error: { name: "Aborted" } }),
      ],
      parts: {},
    });
    expect(q(turnOf("msg_1"), ".error-card")?.textContent).toBe("Provider said no");
    expect(q(turnOf("msg_3"), ".error-card")?.textContent).toBe("");
  });

  it("puts the page's action for the failed message beside the error", () => {
    mount(
      {
        messages: [
          user("msg_1"),
          assistant("msg_2", "msg_1", {
            providerID: "acme",
            error: { name: "ProviderAuthError", data: { message: "Acme refused the API key" } },
          }),
          user("msg_3"),
        ],
        parts: {},
      },
      (props) => (
        <SessionTurn
          sessionID={sessionID}
          messageID={props.messageID}
          errorAction={(failed) => <button data-provider={failed.providerID}>{failed.error?.name}</button>}
        />
      ),
    );
    const card = q(turnOf("msg_1"), ".error-card")!;
    expect(q(card, '[data-slot="session-turn-error-action"] button')?.getAttribute("data-provider")).toBe("acme");
    expect(card.textContent).toBe("Acme refused the API keyProviderAuthError");
    expect(q(turnOf("msg_3"), ".error-card")).toBeNull();
  });

  it("45 changed files: 20 headers, then 40, then all, with the count of the rest", () => {
    const diffs = Array.from({ length: 45 }, (_, index) => ({
      file: `src/f${index}.ts`,
      before: "a",
      after: "b",
      additions: 1,
      deletions: 1,
    }));
    mount({
      messages: [
        user("msg_1", 1_000, { summary: { diffs } }),
        assistant("msg_2", "msg_1", { time: { created: 2_000, completed: 3_000 } }),
      ],
      parts: { msg_2: [text("p1", "msg_2", "changed")] },
    });
    const turn = turnOf("msg_1");
    const headers = () => turn.querySelectorAll('[data-slot="session-turn-accordion-trigger"]').length;
    const more = () => q(turn, '[data-slot="session-turn-diff-show-more"]') as HTMLButtonElement | null;
    expect(headers()).toBe(20);
    expect(more()?.textContent).toBe("Show more changes (25)");
    fireEvent.click(more()!);
    expect(headers()).toBe(40);
    expect(more()?.textContent).toBe("Show more changes (5)");
    fireEvent.click(more()!);
    expect(headers()).toBe(45);
    expect(more()).toBeNull();
    expect(q(turn, '[data-slot="session-turn-markdown"]')?.hasAttribute("data-diffs")).toBe(true);
  });

  it("draws a file's diff only while its item is open", () => {
    const diffs = [{ file: "src/lib/a.ts", before: "1", after: "2", additions: 1, deletions: 1 }];
    mount({ messages: [user("msg_1", 1_000, { summary: { diffs } })], parts: {} });
    const turn = turnOf("msg_1");
    expect(q(turn, '[data-slot="session-turn-diff-directory"]')?.textContent).toBe("\u2066src/lib/\u2069");
    expect(q(turn, '[data-testid="diff"]')).toBeNull();
    fireEvent.click(q(turn, '[data-slot="session-turn-accordion-trigger"]')!);
    expect(q(turn, '[data-testid="diff"]')?.textContent).toBe("src/lib/a.ts");
  });

  it("a pending question hides the answered question cards while collapsed", () => {
    const answered = tool("p1", "msg_2", "question", { metadata: { answers: [["Yes"]] } });
    const { setStore } = mount({
      messages: [user("msg_1"), assistant("msg_2", "msg_1")],
      parts: { msg_2: [answered] },
      question: [{ id: "que_1", sessionID, questions: [] }],
    });
    const slot = () => q(turnOf("msg_1"), '[data-slot="session-turn-answered-question-parts"]');
    expect(slot()).toBeNull();
    setStore("question", sessionID, []);
    expect(slot()).not.toBeNull();
  });

  it("streaming into the last turn leaves the finished turn's markup untouched", () => {
    const { setStore } = mount({
      messages: [
        user("msg_1"),
        assistant("msg_2", "msg_1", { time: { created: 2_000, completed: 3_000 } }),
        user("msg_3"),
        assistant("msg_4", "msg_3"),
      ],
      parts: {
        msg_1: [text("u1", "msg_1", "first question")],
        msg_2: [reasoning("p0", "msg_2", "why"), tool("p1", "msg_2", "read"), text("p2", "msg_2", "first answer")],
        msg_3: [text("u3", "msg_3", "second question")],
        msg_4: [text("p3", "msg_4", "")],
      },
      status: { type: "busy" },
    });
    const finished = turnOf("msg_1");
    const mutations: MutationRecord[] = [];
    const observer = new MutationObserver((records) => mutations.push(...records));
    observer.observe(finished, { subtree: true, childList: true, characterData: true, attributes: true });

    let streamed = "";
    for (let delta = 0; delta < 100; delta++) {
      streamed += `word${delta} `;
      setStore("part", "msg_4", 0, reconcile({ ...text("p3", "msg_4", streamed) }));
      vi.advanceTimersByTime(10);
    }
    setStore(
      "part",
      "msg_4",
      produce((parts) => void parts.push(tool("p4", "msg_4", "bash", { status: "running" }) as never)),
    );
    vi.advanceTimersByTime(3000);
    observer.takeRecords().forEach((record) => mutations.push(record));
    observer.disconnect();

    expect(mutations).toEqual([]);
    expect(q(turnOf("msg_3"), '[data-component="shimmer"]')?.textContent).toBe("Running commands");
  });
});
