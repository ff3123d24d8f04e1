import { createRoot } from "solid-js";
import { createStore } from "solid-js/store";
import { afterEach, describe, expect, it, vi } from "vitest";
import { emptyDirectoryState, type DirectoryState } from "../../context/global-sync/types";
import { keyForItem, type ContextItem, type PromptPart, type StoredContextItem } from "../../context/prompt/prompt";
import { Identifier } from "../../utils/id";
import type { PromptMode } from "./history";
import { askWaits } from "../../utils/ask-engine";
import { createSubmitter, pendingWaits, worktreeTimeout, type SubmitClient, type SubmitDeps } from "./submit";

const texts: Record<string, string> = {
  "prompt.toast.promptSendFailed.title": "Failed to send prompt",
  "prompt.toast.commandSendFailed.title": "Failed to send command",
  "prompt.toast.shellSendFailed.title": "Failed to send shell command",
  "prompt.toast.sessionCreateFailed.title": "Failed to create session",
  "prompt.toast.modelAgentRequired.title": "Select an agent and model",
  "prompt.toast.modelAgentRequired.description": "Choose an agent and model before sending a prompt.",
  "workspace.error.stillPreparing": "Workspace is still preparing",
  "common.requestFailed": "Request failed",
  "common.engineUnreachable": "The agent engine could not be reached.",
  "prompt.toast.promptNotReceived.description":
    "The agent engine did not receive the prompt. It is back in the editor.",
};

const text = (content: string): PromptPart[] => [{ type: "text", content, start: 0, end: content.length }];

type Call = { op: string; input: Record<string, unknown> };

type Op = "create" | "prompt" | "command" | "shell" | "abort" | "message";

function fakeClient(behaviour: Partial<Record<Op, (input: Record<string, unknown>) => Promise<unknown>>> = {}) {
  const calls: Call[] = [];
  const op =
    (name: keyof typeof behaviour, fallback: unknown) =>
    (input: Record<string, unknown> = {}) => {
      calls.push({ op: name, input });
      return (behaviour[name]?.(input) ?? Promise.resolve(fallback)) as Promise<{ data?: unknown }>;
    };
  const client: SubmitClient = {
    session: {
      create: op("create", { data: { id: "ses_new" } }),
      prompt: op("prompt", { data: {} }),
      command: op("command", { data: {} }),
      shell: op("shell", { data: {} }),
      abort: op("abort", { data: true }) as SubmitClient["session"]["abort"],
      message: op("message", { data: {} }) as SubmitClient["session"]["message"],
    },
  };
  return { client, calls };
}

interface Options {
  prompt?: PromptPart[];
  context?: ContextItem[];
  mode?: PromptMode;
  sessionID?: string;
  client?: ReturnType<typeof fakeClient>;
  commands?: string[];
  model?: boolean;
  worktree?: SubmitDeps["worktree"];
  timers?: SubmitDeps["timers"];
  working?: boolean;
}

function setup(options: Options = {}) {
  return createRoot((dispose) => {
    const [store, setStore] = createStore<DirectoryState>(emptyDirectoryState());
    let current: PromptPart[] = options.prompt ?? text("hello");
    let items: StoredContextItem[] = (options.context ?? []).map((item) => ({ key: keyForItem(item), ...item }));
    let mode: PromptMode = options.mode ?? "normal";
    let session = "sessionID" in options ? options.sessionID : "ses_1";
    const toasts: Array<{ title: string; description?: string }> = [];
    const restored: Array<{ parts: readonly PromptPart[]; mode: PromptMode }> = [];
    const history: Array<[PromptMode, readonly PromptPart[]]> = [];
    const navigated: string[] = [];
    const fake = options.client ?? fakeClient();
    const submitter = createSubmitter({
      prompt: {
        current: () => current,
        reset: () => (current = text("")),
        context: {
          items: () => items,
          add: (item) => void (items = [...items, { key: keyForItem(item), ...item }]),
          remove: (key) => void (items = items.filter((item) => item.key !== key)),
        },
      },
      local: {
        agent: () => (options.model === false ? undefined : "build"),
        model: () => (options.model === false ? undefined : { providerID: "fernwick", modelID: "scripted" }),
        variant: () => "high",
      },
      sdk: { directory: "/proj", client: fake.client },
      sessionID: () => session,
      working: () => options.working ?? false,
      hasCommand: (name) => (options.commands ?? ["review"]).includes(name),
      storeOf: () => setStore,
      clientFor: () => fake.client,
      newSessionWorktree: () => "main",
      navigateToSession: (directory, id) => {
        navigated.push(`${directory}:${id}`);
        session = id;
      },
      history: { add: (m, parts) => void history.push([m, parts]) },
      editor: {
        mode: () => mode,
        cleared: () => (mode = "normal"),
        restore: (parts, m) => {
          current = parts.map((part) => ({ ...part }));
          mode = m;
          restored.push({ parts, mode: m });
        },
      },
      toast: (input) => void toasts.push(input),
      t: (key) => texts[key] ?? key,
      makeId: (kind) => Identifier.ascending(kind),
      worktree: options.worktree ?? { get: () => undefined, wait: async () => ({ status: "ready" }) },
      timers: options.timers,
    });
    return {
      submitter,
      store,
      calls: fake.calls,
      toasts,
      restored,
      history,
      navigated,
      prompt: () => current,
      /** The user types into the editor. */
      type: (parts: PromptPart[]) => void (current = parts),
      items: () => items,
      mode: () => mode,
      dispose,
    };
  });
}

afterEach(() => pendingWaits.clear());

describe("an ordinary prompt", () => {
  it("shows the message at once and sends it with the same identifiers", async () => {
    const t = setup({ prompt: text("explain the parser") });
    await t.submitter.handleSubmit();
    const sent = t.calls.find((call) => call.op === "prompt")!.input;
    expect(sent).toMatchObject({
      sessionID: "ses_1",
      agent: "build",
      model: { providerID: "fernwick", modelID: "scripted" },
      variant: "high",
    });
    const messages = t.store.message["ses_1"];
    expect(messages.map((message) => message.id)).toEqual([sent.messageID]);
    expect(messages[0]).toMatchObject({ role: "user", agent: "build", sessionID: "ses_1" });
    const parts = t.store.part[sent.messageID as string];
    expect(parts.map((part) => part.type)).toEqual(["text"]);
    expect(parts[0]).toMatchObject({ text: "explain the parser", sessionID: "ses_1", messageID: sent.messageID });
    expect(t.prompt()).toEqual(text(""));
    expect(t.history).toEqual([["normal", text("explain the parser")]]);
  });

  it("on a failed send removes the message, puts the comments back and restores the editor exactly", async () => {
    let reject!: (error: unknown) => void;
    const client = fakeClient({ prompt: () => new Promise((_, fail) => (reject = fail)) });
    const prompt: PromptPart[] = [
      { type: "text", content: "look at ", start: 0, end: 8 },
      { type: "file", path: "a b/设计.md", content: "@a b/设计.md", start: 8, end: 18 },
      { type: "image", id: "img", filename: "x.png", mime: "image/png", dataUrl: "data:image/png;base64,AA" },
    ];
    const comment: ContextItem = {
      type: "file",
      path: "src/x.ts",
      selection: { startLine: 7, startChar: 0, endLine: 7, endChar: 0 },
      comment: "rename",
      commentID: "c1",
      commentOrigin: "review",
      preview: "let x",
    };
    const plain: ContextItem = { type: "file", path: "src/y.ts" };
    const t = setup({ prompt, context: [comment, plain], client });
    const running = t.submitter.handleSubmit();
    await Promise.resolve();

    // While the request is open the message is shown and the comment has left the strip.
    expect(t.store.message["ses_1"]).toHaveLength(1);
    expect(t.items().map((item) => item.path)).toEqual(["src/y.ts"]);
    const id = t.store.message["ses_1"][0].id;

    reject({ name: "BadRequest", data: { message: "model is offline" } });
    await running;
    expect(t.store.message["ses_1"]).toEqual([]);
    expect(t.store.part[id]).toBeUndefined();
    expect(t.store.session_status["ses_1"]).toEqual({ type: "idle" });
    expect(t.toasts).toEqual([{ title: "Failed to send prompt", description: "model is offline" }]);
    expect(t.restored).toEqual([{ parts: prompt, mode: "normal" }]);
    expect(t.prompt()).toEqual(prompt);
    const back = t.items().find((item) => item.commentID === "c1");
    expect(back).toEqual({ key: keyForItem(comment), ...comment });
  });

  it.each([
    ["the server's message", { data: { message: "quota" } }, "quota"],
    ["nothing usable", {}, "Request failed"],
  ])("a failure shows %s", async (_name, error, description) => {
    const t = setup({ client: fakeClient({ prompt: () => Promise.reject(error) }) });
    await t.submitter.handleSubmit();
    expect(t.toasts).toEqual([{ title: "Failed to send prompt", description }]);
  });

  it("two submissions in one millisecond get distinct ascending identifiers", async () => {
    const t = setup();
    await t.submitter.handleSubmit();
    t.restored.length = 0;
    await Promise.all([t.submitter.handleSubmit()]);
    const ids = t.calls.filter((call) => call.op === "prompt").map((call) => call.input.messageID as string);
    expect(new Set(ids).size).toBe(ids.length);
    expect([...ids].sort()).toEqual(ids);
  });
});

describe("a prompt whose request fails: sent, or undone", () => {
  const notFound = { name: "NotFoundError", data: { message: "Message not found" } };
  const unauthorized = { name: "UnauthorizedError", data: { message: "Missing or wrong credentials" } };
  const reset = () =>
    new TypeError("Recv failure: Connection reset by peer (http://127.0.0.1:41234/session/ses_1/message)");
  const refusedConnection = () =>
    new TypeError("Failed to connect to 127.0.0.1 port 41234 after 0 ms: Connection refused");
  const found = { data: { info: {}, parts: [] } };
  const notReceived = "The agent engine did not receive the prompt. It is back in the editor.";
  // Fires at once: the pauses between the questions to the engine are not waited for.
  const instant = { set: (fn: () => void) => (fn(), 0), clear: () => undefined };

  it.each([
    // what the prompt request fails with, the engine's answers when asked for the message afterwards,
    // whether the message stays sent, and the toast when it does not
    [
      "an error answer (refused before it was stored)",
      () => ({ name: "BadRequest", data: { message: "Field `parts` must be a list" } }),
      [],
      false,
      { description: "Field `parts` must be a list" },
    ],
    [
      "a full turn queue",
      () => ({ name: "TooManyTurnsError", data: { message: "Too many turns are waiting" } }),
      [],
      false,
      { description: "Too many turns are waiting" },
    ],
    [
      "the engine saying it has the message already",
      () => ({ name: "MessageExistsError", data: { message: "Message already exists" } }),
      [],
      true,
      undefined,
    ],
    ["a connection cut after the engine took the prompt", reset, [found], true, undefined],
    [
      "a connection cut while the engine starts again",
      reset,
      [refusedConnection(), unauthorized, found],
      true,
      undefined,
    ],
    [
      "a turn that failed while it ran",
      () => ({ name: "UnknownError", data: { message: "The turn failed" } }),
      [found],
      true,
      undefined,
    ],
    [
      "a password refused by the engine started again, before the page has the new one",
      () => unauthorized,
      [unauthorized, notFound],
      false,
      { description: notReceived },
    ],
    [
      "a connection refused: the engine never got it",
      refusedConnection,
      [notFound],
      false,
      { description: notReceived, details: "Failed to connect to 127.0.0.1 port 41234 after 0 ms: Connection refused" },
    ],
    [
      "a connection cut before the engine took it",
      reset,
      [refusedConnection(), notFound],
      false,
      { description: notReceived, details: reset().message },
    ],
  ] as const)("%s", async (_name, failure, answers, kept, toast) => {
    const replies = [...answers];
    const client = fakeClient({
      prompt: () => Promise.reject(failure()),
      message: () => {
        const next = replies.shift();
        return next && "data" in next && !("name" in next) ? Promise.resolve(next) : Promise.reject(next);
      },
    });
    const t = setup({ client, prompt: text("run the tests"), timers: instant });
    await t.submitter.handleSubmit();

    const id = t.calls.find((call) => call.op === "prompt")!.input.messageID;
    const asked = t.calls.filter((call) => call.op === "message");
    expect(asked).toHaveLength(answers.length);
    for (const call of asked) expect(call.input).toEqual({ sessionID: "ses_1", messageID: id });
    if (kept) {
      expect(t.store.message["ses_1"].map((message) => message.id)).toEqual([id]);
      expect(t.prompt()).toEqual(text(""));
      expect(t.restored).toEqual([]);
      expect(t.toasts).toEqual([]);
    } else {
      expect(t.store.message["ses_1"]).toEqual([]);
      expect(t.prompt()).toEqual(text("run the tests"));
      expect(t.store.session_status["ses_1"]).toEqual({ type: "idle" });
      expect(t.toasts).toEqual([{ title: "Failed to send prompt", ...toast }]);
    }
  });

  it("an engine that does not answer for two minutes gets the prompt back into the editor", async () => {
    let waited = 0;
    const timers = { set: (fn: () => void, ms: number) => ((waited += ms), fn(), 0), clear: () => undefined };
    const client = fakeClient({
      prompt: () => Promise.reject(reset()),
      message: () => Promise.reject(refusedConnection()),
    });
    const t = setup({ client, timers });
    await t.submitter.handleSubmit();
    expect(waited).toBeGreaterThanOrEqual(askWaits.total);
    expect(waited).toBeLessThan(askWaits.total + askWaits.longest * 2);
    expect(t.store.message["ses_1"]).toEqual([]);
    expect(t.prompt()).toEqual(text("hello"));
    expect(t.toasts).toEqual([
      {
        title: "Failed to send prompt",
        description: "The agent engine could not be reached.",
        details: reset().message,
      },
    ]);
  });

  it("what the user typed while the engine was asked stays in the editor", async () => {
    let answer!: (value: unknown) => void;
    const client = fakeClient({
      prompt: () => Promise.reject(refusedConnection()),
      message: () => new Promise((_, fail) => (answer = fail)),
    });
    const t = setup({ client, prompt: text("first") });
    const running = t.submitter.handleSubmit();
    await vi.waitFor(() => expect(answer).toBeDefined());
    t.type(text("second"));
    answer(notFound);
    await running;
    expect(t.store.message["ses_1"]).toEqual([]);
    expect(t.prompt()).toEqual(text("second"));
    expect(t.history).toEqual([["normal", text("first")]]);
  });
});

describe("slash commands at submission", () => {
  it.each([
    ["/review the parser", { command: "review", arguments: "the parser" }],
    ["please /review now", { command: "review", arguments: "please  now" }],
    ["see docs/review", undefined],
    ["/unknown thing", undefined],
  ])("%j", async (input, expected) => {
    const t = setup({ prompt: text(input) });
    await t.submitter.handleSubmit();
    const command = t.calls.find((call) => call.op === "command");
    const prompt = t.calls.find((call) => call.op === "prompt");
    if (expected) {
      expect(command?.input).toMatchObject({
        ...expected,
        agent: "build",
        model: "fernwick/scripted",
        variant: "high",
        parts: [],
      });
      expect(prompt).toBeUndefined();
      expect(t.store.message["ses_1"]).toBeUndefined();
    } else {
      expect(command).toBeUndefined();
      expect((prompt?.input.parts as Array<{ text?: string }>)[0].text).toBe(input);
    }
  });

  it("a failed command restores the editor", async () => {
    const t = setup({
      prompt: text("/review x"),
      client: fakeClient({ command: () => Promise.reject({ data: { message: "no such" } }) }),
    });
    await t.submitter.handleSubmit();
    await Promise.resolve();
    expect(t.toasts).toEqual([{ title: "Failed to send command", description: "no such" }]);
    expect(t.prompt()).toEqual(text("/review x"));
  });
});

describe("shell mode", () => {
  it("sends the line as a shell command and shows nothing before the server does", async () => {
    const t = setup({ prompt: text("ls -la /tmp"), mode: "shell" });
    await t.submitter.handleSubmit();
    expect(t.calls.map((call) => call.op)).toEqual(["shell"]);
    expect(t.calls[0].input).toEqual({
      sessionID: "ses_1",
      agent: "build",
      model: { providerID: "fernwick", modelID: "scripted" },
      command: "ls -la /tmp",
    });
    expect(t.store.message["ses_1"]).toBeUndefined();
    expect(t.mode()).toBe("normal");
    expect(t.history).toEqual([["shell", text("ls -la /tmp")]]);
  });

  it("a slash word in shell mode is part of the shell line", async () => {
    const t = setup({ prompt: text("/review"), mode: "shell" });
    await t.submitter.handleSubmit();
    expect(t.calls.map((call) => call.op)).toEqual(["shell"]);
  });

  it("a failed shell command returns to shell mode with the line", async () => {
    const t = setup({
      prompt: text("make"),
      mode: "shell",
      client: fakeClient({ shell: () => Promise.reject(new Error("busy")) }),
    });
    await t.submitter.handleSubmit();
    await Promise.resolve();
    expect(t.toasts).toEqual([{ title: "Failed to send shell command", description: "busy" }]);
    expect(t.mode()).toBe("shell");
    expect(t.prompt()).toEqual(text("make"));
  });
});

describe("before sending", () => {
  it("without an agent or model nothing is sent and the prompt stays out of the history", async () => {
    const t = setup({ model: false });
    await t.submitter.handleSubmit();
    expect(t.calls).toEqual([]);
    expect(t.history).toEqual([]);
    expect(t.prompt()).toEqual(text("hello"));
    expect(t.toasts[0].title).toBe("Select an agent and model");
  });

  it("a blank prompt stops a working session and sends nothing", async () => {
    const t = setup({ prompt: text("  "), working: true });
    await t.submitter.handleSubmit();
    expect(t.calls.map((call) => call.op)).toEqual(["abort"]);
  });

  it("creates the session first and moves to it", async () => {
    const t = setup({ sessionID: undefined });
    await t.submitter.handleSubmit();
    expect(t.calls.map((call) => call.op)).toEqual(["create", "prompt"]);
    expect(t.navigated).toEqual(["/proj:ses_new"]);
    expect(t.calls[1].input.sessionID).toBe("ses_new");
    expect(t.store.message["ses_new"]).toHaveLength(1);
  });

  it("a failed session creation keeps the prompt and sends nothing", async () => {
    const t = setup({
      sessionID: undefined,
      client: fakeClient({ create: () => Promise.reject({ data: { message: "disk full" } }) }),
    });
    await t.submitter.handleSubmit();
    expect(t.calls.map((call) => call.op)).toEqual(["create"]);
    expect(t.toasts).toEqual([{ title: "Failed to create session", description: "disk full" }]);
    expect(t.prompt()).toEqual(text("hello"));
  });

  it("ignores a second submission while the session is being created", async () => {
    let finish!: (value: unknown) => void;
    const client = fakeClient({ create: () => new Promise((done) => (finish = done)) });
    const t = setup({ sessionID: undefined, client });
    const first = t.submitter.handleSubmit();
    expect(t.submitter.creating()).toBe(true);
    await t.submitter.handleSubmit();
    finish({ data: { id: "ses_9" } });
    await first;
    expect(t.submitter.creating()).toBe(false);
    expect(t.navigated).toEqual(["/proj:ses_9"]);
    expect(t.calls.map((call) => call.op)).toEqual(["create", "prompt"]);
  });
});

describe("a worktree that is still being prepared", () => {
  function pendingGate() {
    let settle!: (state: { status: "ready" } | { status: "failed"; message: string }) => void;
    const waiting = new Promise<{ status: "ready" } | { status: "failed"; message: string }>((done) => (settle = done));
    return { gate: { get: () => ({ status: "pending" }), wait: () => waiting }, settle };
  }

  it("shows the message with the session busy and sends once the folder is ready", async () => {
    const { gate, settle } = pendingGate();
    const t = setup({ worktree: gate });
    const running = t.submitter.handleSubmit();
    await Promise.resolve();
    expect(t.store.session_status["ses_1"]).toEqual({ type: "busy" });
    expect(t.store.message["ses_1"]).toHaveLength(1);
    expect(t.calls).toEqual([]);
    settle({ status: "ready" });
    await running;
    expect(t.calls.map((call) => call.op)).toEqual(["prompt"]);
    expect(pendingWaits.size).toBe(0);
  });

  it("stopping during the wait restores everything and sends nothing", async () => {
    const { gate } = pendingGate();
    const t = setup({ worktree: gate });
    const running = t.submitter.handleSubmit();
    await Promise.resolve();
    await t.submitter.abort();
    await running;
    expect(t.calls).toEqual([]);
    expect(t.store.message["ses_1"]).toEqual([]);
    expect(t.store.session_status["ses_1"]).toEqual({ type: "idle" });
    expect(t.prompt()).toEqual(text("hello"));
    expect(t.toasts).toEqual([]);
  });

  it("a failed preparation fails the send with its message", async () => {
    const { gate, settle } = pendingGate();
    const t = setup({ worktree: gate });
    const running = t.submitter.handleSubmit();
    settle({ status: "failed", message: "git worktree add failed" });
    await running;
    expect(t.toasts).toEqual([{ title: "Failed to send prompt", description: "git worktree add failed" }]);
    expect(t.store.message["ses_1"]).toEqual([]);
  });

  it("gives up after five minutes with the still-preparing text", async () => {
    const { gate } = pendingGate();
    let fire: (() => void) | undefined;
    let delay = 0;
    const timers = { set: (fn: () => void, ms: number) => ((fire = fn), (delay = ms), 1), clear: vi.fn() };
    const t = setup({ worktree: gate, timers });
    const running = t.submitter.handleSubmit();
    await Promise.resolve();
    expect(delay).toBe(worktreeTimeout);
    fire!();
    await running;
    expect(timers.clear).toHaveBeenCalled();
    expect(t.toasts).toEqual([{ title: "Failed to send prompt", description: "Workspace is still preparing" }]);
    expect(t.calls).toEqual([]);
  });
});
