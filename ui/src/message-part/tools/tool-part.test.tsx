import { cleanup, fireEvent } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { MessageInfo, ToolPart } from "../types";
import { ToolPartDisplay } from "./index";
import { assistant, directory, emptyStore, renderWithData, toolPart } from "./test-support";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const text = (root: ParentNode, selector: string) => root.querySelector(selector)?.textContent ?? null;
const texts = (root: ParentNode, selector: string) =>
  [...root.querySelectorAll(selector)].map((node) => node.textContent);

function renderPart(part: ToolPart, options: { defaultOpen?: boolean; store?: ReturnType<typeof emptyStore> } = {}) {
  return renderWithData(
    () => <ToolPartDisplay part={part} message={assistant} defaultOpen={options.defaultOpen} />,
    options.store,
  );
}

function trigger(root: ParentNode) {
  return {
    title: text(root, '[data-slot="basic-tool-tool-title"]'),
    subtitle: text(root, '[data-slot="basic-tool-tool-subtitle"]'),
    args: texts(root, '[data-slot="basic-tool-tool-arg"]'),
  };
}

const isOpen = (root: ParentNode) => !!root.querySelector('[data-slot="tool-body"]');
const todos = (done: number, total: number) =>
  Array.from({ length: total }, (_, index) => ({
    content: `step ${index + 1}`,
    status: index < done ? "completed" : "pending",
  }));

describe("trigger line of each tool", () => {
  it.each<[string, string, Record<string, unknown>, Record<string, unknown>, string, string | null, string[]]>([
    [
      "read with a limit",
      "read",
      { filePath: `${directory}/src/a.ts`, offset: 0, limit: 20 },
      {},
      "Read",
      "a.ts",
      ["limit=20"],
    ],
    ["read with an offset", "read", { filePath: "a.ts", offset: 10, limit: 0 }, {}, "Read", "a.ts", ["offset=10"]],
    ["list inside the project", "list", { path: `${directory}/src` }, {}, "List", "/", []],
    ["list of the project itself", "list", { path: directory }, {}, "List", "/home/ada/", []],
    [
      "list of a sibling folder with the same prefix",
      "list",
      { path: `${directory}2/src` },
      {},
      "List",
      `${directory}2/`,
      [],
    ],
    ["list without a path", "list", {}, {}, "List", "/", []],
    ["glob", "glob", { path: `${directory}/src/deep`, pattern: "*.ts" }, {}, "Glob", "/src/", ["pattern=*.ts"]],
    [
      "grep",
      "grep",
      { path: `${directory}/src/x`, pattern: "TODO", include: "*.tsx" },
      {},
      "Grep",
      "/src/",
      ["pattern=TODO", "include=*.tsx"],
    ],
    [
      "webfetch",
      "webfetch",
      { url: "https://example.com/a", format: "markdown" },
      {},
      "Webfetch",
      "https://example.com/a",
      ["format=markdown"],
    ],
    [
      "task",
      "task",
      { subagent_type: "explore", description: "Find the entry point" },
      {},
      "Explore Agent",
      "Find the entry point",
      [],
    ],
    ["task without a type", "task", { description: "Look" }, {}, "Task Agent", "Look", []],
    ["bash", "bash", { command: "ls", description: "List files" }, {}, "Shell", "List files", []],
    ["apply_patch", "apply_patch", {}, { files: [{ type: "add" }, { type: "update" }] }, "Patch", "2 files", []],
    ["apply_patch of one file", "apply_patch", {}, { files: [{ type: "add" }] }, "Patch", "1 file", []],
    ["apply_patch without files", "apply_patch", {}, {}, "Patch", null, []],
    ["todowrite from metadata", "todowrite", { todos: todos(0, 2) }, { todos: todos(1, 4) }, "To-dos", "1/4", []],
    ["todowrite falls back to its input", "todowrite", { todos: todos(3, 5) }, {}, "To-dos", "3/5", []],
    ["todowrite without items", "todowrite", {}, {}, "To-dos", null, []],
    [
      "question unanswered",
      "question",
      { questions: [{ question: "a" }, { question: "b" }] },
      {},
      "Questions",
      "2 questions",
      [],
    ],
    ["one question", "question", { questions: [{ question: "a" }] }, {}, "Questions", "1 question", []],
    [
      "question answered",
      "question",
      { questions: [{ question: "a" }, { question: "b" }] },
      { answers: [["x"], []] },
      "Questions",
      "2 answered",
      [],
    ],
    ["a tool of an MCP server", "github_search", { query: "x" }, {}, "github_search", null, []],
    [
      "read of a name holding a direction override",
      "read",
      { filePath: `${directory}/invoice\u202Efdp.sh`, limit: 5 },
      {},
      "Read",
      "invoice<U+202E>fdp.sh",
      ["limit=5"],
    ],
    [
      "grep for a pattern holding an isolate",
      "grep",
      { path: directory, pattern: "a\u2067b\u2069" },
      {},
      "Grep",
      "/home/ada/",
      ["pattern=a<U+2067>b<U+2069>"],
    ],
  ])("%s", (_name, tool, input, metadata, title, subtitle, args) => {
    const { container } = renderPart(toolPart(tool, { input, metadata }));
    expect(trigger(container)).toEqual({ title, subtitle, args });
  });

  it.each([
    ["edit", "Edit"],
    ["write", "Write"],
  ])("%s shows its file name with the folder below, relative to the project", (tool, title) => {
    const { container } = renderPart(toolPart(tool, { input: { filePath: `${directory}/src/app/main.ts` } }));
    const root = container.querySelector(`[data-component="${tool}-trigger"]`)!;
    expect(text(root, '[data-slot="file-trigger-action"]')).toBe(title);
    expect(text(root, '[data-slot="file-trigger-filename"]')).toBe("main.ts");
    expect(text(root, '[data-slot="file-trigger-directory"]')).toBe("\u2066/src/app/\u2069");
  });

  it("a direction control in the file's name or folder shows by its name", () => {
    const filePath = `${directory}/src\u2069\u202E/x/main\u202Dst.sh`;
    const { container } = renderPart(toolPart("edit", { input: { filePath } }));
    expect(text(container, '[data-slot="file-trigger-filename"]')).toBe("main<U+202D>st.sh");
    // The folder's own isolate still closes last.
    expect(text(container, '[data-slot="file-trigger-directory"]')).toBe("\u2066/src<U+2069><U+202E>/x/\u2069");
  });

  it("an edit shows its change count; a bare file name has no folder line", () => {
    const { container } = renderPart(
      toolPart("edit", {
        input: { filePath: "main.ts" },
        metadata: { filediff: { additions: 3, deletions: 1, before: "", after: "" } },
      }),
    );
    expect(container.querySelector('[data-slot="file-trigger-directory"]')).toBeNull();
    expect(text(container, '[data-slot="diff-changes-additions"]')).toBe("+3");
    expect(text(container, '[data-slot="diff-changes-deletions"]')).toBe("-1");
  });
});

describe("status of the call", () => {
  it.each([
    ["pending", "Pending"],
    ["running", "Running"],
    ["completed", "Completed"],
  ])("%s shows a dot labelled %s", (status, label) => {
    const { container } = renderPart(toolPart("bash", { status: status as never, input: { command: "ls" } }));
    const dot = container.querySelector('[data-slot="tool-status"]')!;
    expect(dot.getAttribute("data-status")).toBe(status);
    expect(dot.getAttribute("aria-label")).toBe(label);
  });

  it.each([
    ["Error: EACCES: permission denied", "EACCES", "permission denied"],
    ["timed out", "timed out", ""],
    [
      "Error: a description of the failure that runs long: with detail",
      null,
      "a description of the failure that runs long: with detail",
    ],
  ])("a failure %j replaces the card with the error card", (error, title, message) => {
    const { container } = renderPart(toolPart("edit", { status: "error", error, input: { filePath: "a.ts" } }));
    expect(container.querySelector('[data-component="tool-trigger"]')).toBeNull();
    expect(container.querySelector('[data-component="card"]')?.getAttribute("data-variant")).toBe("error");
    expect(text(container, '[data-slot="message-part-tool-error-title"]')).toBe(title);
    expect(text(container, '[data-slot="message-part-tool-error-message"]')).toBe(message);
  });

  it("a failure without a text keeps the tool's card", () => {
    const { container } = renderPart(toolPart("bash", { status: "error", input: { command: "ls" } }));
    expect(container.querySelector('[data-slot="tool-status"]')?.getAttribute("data-status")).toBe("error");
  });
});

describe("which cards start open", () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean | undefined, boolean]>([
    ["task", { description: "x" }, {}, undefined, true],
    ["todowrite", { todos: todos(1, 2) }, {}, undefined, true],
    ["question", { questions: [{ question: "a" }] }, { answers: [["x"]] }, undefined, true],
    ["question", { questions: [{ question: "a" }] }, {}, undefined, false],
    ["bash", { command: "ls" }, {}, undefined, false],
    ["bash", { command: "ls" }, {}, true, true],
    ["list", { path: "/" }, {}, true, false],
  ])("%s %j %j (caller asks %s): open %s", (tool, input, metadata, defaultOpen, open) => {
    const { container } = renderPart(toolPart(tool, { input, metadata }), { defaultOpen });
    expect(isOpen(container)).toBe(open);
  });

  it("a card without a body has no arrow; one with output opens and closes on its trigger", async () => {
    const { container } = renderPart(toolPart("list", { input: { path: "/" }, output: "a\nb" }));
    expect(container.querySelector('[data-slot="collapsible-arrow"]')).not.toBeNull();
    fireEvent.click(container.querySelector('[data-component="tool-trigger"]')!);
    expect(text(container, '[data-component="tool-output"]')).toBe("a\nb");
    cleanup();
    const bare = renderPart(toolPart("list", { input: { path: "/" } }));
    expect(bare.container.querySelector('[data-slot="collapsible-arrow"]')).toBeNull();
  });
});

describe("bodies", () => {
  const markdownOf = (root: ParentNode) => text(root, '[data-component="tool-output"] [data-component="markdown"]');

  it.each<[string, Record<string, unknown>, string | undefined, Record<string, unknown>, string]>([
    ["no output: only the command line", { command: "ls" }, undefined, {}, "```command\n$ ls\n```"],
    ["output", { command: "ls" }, "a\nb", {}, "```command\n$ ls\n\na\nb\n```"],
    [
      "streamed output from the metadata",
      {},
      undefined,
      { command: "make", output: "building" },
      "```command\n$ make\n\nbuilding\n```",
    ],
    ["colour codes removed", { command: "ls" }, "\u001b[1;32mok\u001b[0m", {}, "```command\n$ ls\n\nok\n```"],
    [
      "output holding a fence",
      { command: "cat a.md" },
      "```\nx\n```",
      {},
      "````command\n$ cat a.md\n\n```\nx\n```\n````",
    ],
  ])("bash, %s", (_name, input, output, metadata, markdown) => {
    const { container } = renderPart(toolPart("bash", { input, output, metadata }), { defaultOpen: true });
    expect(markdownOf(container)).toBe(markdown);
  });

  it("read lists the files it loaded once completed, relative to the project", () => {
    const metadata = { loaded: [`${directory}/AGENTS.md`, 42, "/elsewhere/notes.md"] };
    const running = renderPart(toolPart("read", { status: "running", input: { filePath: "a.ts" }, metadata }));
    expect(running.container.querySelector('[data-component="tool-loaded-file"]')).toBeNull();
    cleanup();
    const done = renderPart(toolPart("read", { input: { filePath: "a.ts" }, metadata }));
    expect(texts(done.container, '[data-component="tool-loaded-file"]')).toEqual([
      "Loaded /AGENTS.md",
      "Loaded /elsewhere/notes.md",
    ]);
  });

  it("edit shows the diff of its file change and at most three errors of that file", () => {
    const error = (line: number) => ({ severity: 1, range: { start: { line, character: 0 } }, message: `bad ${line}` });
    const metadata = {
      filediff: { file: "a.ts", path: "a.ts", before: "one\ntwo\n", after: "one\nTWO\n", additions: 1, deletions: 1 },
      diagnostics: {
        "a.ts": [error(1), { ...error(2), severity: 2 }, error(3), error(4), error(5), error(6)],
        "b.ts": [error(9)],
      },
    };
    const { container } = renderPart(toolPart("edit", { input: { filePath: "a.ts" }, metadata }), {
      defaultOpen: true,
    });
    expect(text(container, '[data-component="edit-content"] [data-slot="diff-before"]')).toBe("one\ntwo\n");
    expect(text(container, '[data-component="edit-content"] [data-slot="diff-after"]')).toBe("one\nTWO\n");
    expect(texts(container, '[data-slot="diagnostic-message"]')).toEqual(["bad 1", "bad 3", "bad 4"]);
  });

  it("edit falls back to its arguments while the change is not reported yet", () => {
    const { container } = renderPart(
      toolPart("edit", { status: "running", input: { filePath: "a.ts", oldString: "x", newString: "y" } }),
      {
        defaultOpen: true,
      },
    );
    expect(texts(container, '[data-slot="diff-before"]')).toEqual(["x"]);
    expect(texts(container, '[data-slot="diff-after"]')).toEqual(["y"]);
  });

  it("write shows the written file as code", () => {
    const { container } = renderPart(
      toolPart("write", { input: { filePath: "a.ts", content: "const a = 1;\nexport { a };\n" } }),
      {
        defaultOpen: true,
      },
    );
    expect(texts(container, '[data-component="write-content"] [data-component="code"]')).toEqual([
      "const a = 1;\nexport { a };\n",
    ]);
  });

  it("apply_patch lists each file with its action; a deletion shows its count and no diff", () => {
    const files = [
      {
        filePath: `${directory}/new.ts`,
        relativePath: "new.ts",
        type: "add",
        before: "",
        after: "x\n",
        additions: 1,
        deletions: 0,
      },
      {
        filePath: `${directory}/old.ts`,
        relativePath: "old.ts",
        type: "delete",
        before: "a\nb\nc\nd\n",
        after: "",
        additions: 0,
        deletions: 4,
      },
      {
        filePath: `${directory}/b.ts`,
        relativePath: "b.ts",
        type: "move",
        before: "a\n",
        after: "b\n",
        additions: 1,
        deletions: 1,
      },
      {
        filePath: `${directory}/c.ts`,
        relativePath: "c.ts",
        type: "update",
        before: "a\n",
        after: "a\nb\n",
        additions: 1,
        deletions: 0,
      },
    ];
    const { container } = renderPart(toolPart("apply_patch", { metadata: { files } }), { defaultOpen: true });
    const blocks = [...container.querySelectorAll('[data-component="apply-patch-file"]')];
    expect(
      blocks.map((block) => [
        text(block, '[data-slot="apply-patch-action"]'),
        text(block, '[data-slot="apply-patch-path"]'),
      ]),
    ).toEqual([
      ["Created", "new.ts"],
      ["Deleted", "old.ts"],
      ["Moved", "b.ts"],
      ["Patched", "c.ts"],
    ]);
    expect(text(blocks[1], '[data-slot="apply-patch-deletions"]')).toBe("-4");
    expect(blocks[1].querySelector('[data-component="diff"]')).toBeNull();
    expect(blocks.filter((block) => block.querySelector('[data-component="diff"]'))).toHaveLength(3);
  });

  it("todowrite checks the completed items", () => {
    const { container } = renderPart(toolPart("todowrite", { metadata: { todos: todos(2, 3) } }));
    const items = [...container.querySelectorAll('[data-slot="todo-item"]')];
    expect(items.map((item) => [item.textContent, item.hasAttribute("data-completed")])).toEqual([
      ["step 1", true],
      ["step 2", true],
      ["step 3", false],
    ]);
    expect(items.map((item) => (item.querySelector("input") as HTMLInputElement).checked)).toEqual([true, true, false]);
  });

  it("an answered question card lists each answer, and no answer for an empty one", () => {
    const input = { questions: [{ question: "Which colour?" }, { question: "Which size?" }] };
    const { container } = renderPart(toolPart("question", { input, metadata: { answers: [["Red", "Blue"], []] } }));
    expect(texts(container, '[data-slot="question-answer"]')).toEqual([
      "Which colour?Red, Blue",
      "Which size?(no answer)",
    ]);
  });

  it("a tool of an MCP server has no body", () => {
    const { container } = renderPart(toolPart("github_search", { input: { query: "x" }, output: "found" }), {
      defaultOpen: true,
    });
    expect(isOpen(container)).toBe(false);
    expect(container.querySelector('[data-component="tool-trigger"] [data-component="icon"]')).not.toBeNull();
  });
});

describe("prompts of the call", () => {
  const permission = (callID: string, extra: Record<string, unknown> = {}) => ({
    id: "per_1",
    sessionID: "ses_1",
    permission: "edit",
    patterns: ["a.ts"],
    tool: { messageID: "msg_1", callID },
    ...extra,
  });

  it("a permission for the call shows its prompt after 50 ms and keeps the card open while it waits", async () => {
    vi.useFakeTimers();
    const part = toolPart("bash", { status: "running", input: { command: "rm -rf build" } }, "call_rm");
    const { container, setStore } = renderPart(part);
    expect(isOpen(container)).toBe(false);
    setStore("permission", "ses_1", [permission("call_rm")]);
    await vi.advanceTimersByTimeAsync(49);
    expect(container.querySelector('[data-component="permission-prompt"]')).toBeNull();
    expect(isOpen(container)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    const wrapper = container.querySelector('[data-component="tool-part-wrapper"]')!;
    expect(wrapper.getAttribute("data-permission")).toBe("true");
    expect(texts(container, '[data-component="permission-prompt"] button')).toEqual([
      "Deny",
      "Allow always",
      "Allow once",
    ]);
    expect(container.querySelector('[data-slot="collapsible-arrow"]')).toBeNull();
    fireEvent.click(container.querySelector('[data-component="tool-trigger"]')!);
    expect(isOpen(container)).toBe(true);

    setStore("permission", "ses_1", []);
    await vi.advanceTimersByTimeAsync(0);
    expect(container.querySelector('[data-component="permission-prompt"]')).toBeNull();
    expect(wrapper.hasAttribute("data-permission")).toBe(false);
    expect(isOpen(container)).toBe(true);
    fireEvent.click(container.querySelector('[data-component="tool-trigger"]')!);
    expect(isOpen(container)).toBe(false);
  });

  it("a permission answered within 50 ms never shows a prompt, but the card stays open", async () => {
    vi.useFakeTimers();
    const part = toolPart("bash", { status: "running", input: { command: "ls" } }, "call_fast");
    const { container, setStore } = renderPart(part);
    setStore("permission", "ses_1", [permission("call_fast")]);
    await vi.advanceTimersByTimeAsync(30);
    setStore("permission", "ses_1", []);
    await vi.advanceTimersByTimeAsync(100);
    expect(container.querySelector('[data-component="permission-prompt"]')).toBeNull();
    expect(isOpen(container)).toBe(true);
  });

  it("only the session's first request is shown, and only under its own call", async () => {
    vi.useFakeTimers();
    const store = emptyStore();
    store.permission.ses_1 = [permission("call_other"), { ...permission("call_mine"), id: "per_2" }];
    const { container } = renderPart(toolPart("bash", { input: { command: "ls" } }, "call_mine"), { store });
    await vi.advanceTimersByTimeAsync(100);
    expect(container.querySelector('[data-component="permission-prompt"]')).toBeNull();
  });

  it("the waiting request's metadata fills in what the part has not reported yet", async () => {
    vi.useFakeTimers();
    const store = emptyStore();
    store.permission.ses_1 = [
      permission("call_edit", {
        metadata: { filediff: { file: "a.ts", before: "old\n", after: "new\n", additions: 1, deletions: 1 } },
      }),
    ];
    const { container } = renderPart(
      toolPart("edit", { status: "running", input: { filePath: "a.ts" } }, "call_edit"),
      { store },
    );
    await vi.advanceTimersByTimeAsync(50);
    expect(texts(container, '[data-slot="diff-after"]')).toEqual(["new\n"]);
    expect(text(container, '[data-slot="diff-changes-additions"]')).toBe("+1");
  });

  it("a question for the call shows the question prompt under the card", async () => {
    vi.useFakeTimers();
    const store = emptyStore();
    store.question.ses_1 = [
      {
        id: "que_1",
        sessionID: "ses_1",
        questions: [{ question: "Go on?", header: "Go", options: [{ label: "Yes" }] }],
        tool: { messageID: "msg_1", callID: "call_q" },
      },
    ];
    const { container } = renderPart(
      toolPart("question", { status: "running", input: { questions: [{ question: "Go on?" }] } }, "call_q"),
      {
        store,
      },
    );
    await vi.advanceTimersByTimeAsync(50);
    expect(container.querySelector('[data-component="tool-part-wrapper"]')?.getAttribute("data-question")).toBe("true");
    expect(text(container, '[data-slot="question-text"]')).toBe("Go on?");
  });
});

describe("delegated task", () => {
  const summary = [
    { tool: "read", state: { title: "src/a.ts" } },
    { tool: "grep", state: {} },
    { tool: "custom_tool", state: { title: "done" } },
  ];

  it("lists the child's tool calls and opens the child session from its subtitle", () => {
    const part = toolPart("task", {
      input: { subagent_type: "explore", description: "Map the code" },
      metadata: { sessionId: "ses_child", summary },
    });
    const { container, client } = renderPart(part);
    expect(texts(container, '[data-slot="task-tool"]')).toEqual(["Readsrc/a.ts", "Grep", "custom_tooldone"]);
    fireEvent.click(container.querySelector('[data-slot="basic-tool-tool-subtitle"]')!);
    expect(client.calls.navigate).toEqual(["ses_child"]);
    expect(isOpen(container)).toBe(true);
  });

  it("without a child session the subtitle is plain text", () => {
    const { container } = renderPart(toolPart("task", { status: "running", input: { description: "Start" } }));
    expect(container.querySelector('[data-slot="basic-tool-tool-subtitle"]')?.classList.contains("clickable")).toBe(
      false,
    );
  });

  it("a permission of the child shows the child's waiting call, with its diff, and the prompt", () => {
    const store = emptyStore();
    store.message.ses_child = [{ id: "msg_c1", sessionID: "ses_child", role: "assistant" } as MessageInfo];
    store.part.msg_c1 = [
      {
        id: "prt_c1",
        sessionID: "ses_child",
        messageID: "msg_c1",
        type: "tool",
        callID: "call_c1",
        tool: "edit",
        state: { status: "running", input: { filePath: "x.ts", oldString: "a", newString: "b" } },
      },
    ];
    store.permission.ses_child = [
      {
        id: "per_c",
        sessionID: "ses_child",
        permission: "edit",
        patterns: ["x.ts"],
        tool: { messageID: "msg_c1", callID: "call_c1" },
      },
    ];
    const part = toolPart("task", {
      status: "running",
      input: { description: "Edit" },
      metadata: { sessionId: "ses_child", summary },
    });
    const { container, client } = renderPart(part, { store });
    expect(container.querySelector('[data-component="task-tools"]')).toBeNull();
    expect(text(container, '[data-slot="file-trigger-filename"]')).toBe("x.ts");
    expect(texts(container, '[data-slot="diff-after"]')).toEqual(["b"]);
    fireEvent.click([...container.querySelectorAll("button")].find((button) => button.textContent === "Allow once")!);
    expect(client.calls.permission).toEqual([{ sessionID: "ses_child", permissionID: "per_c", response: "once" }]);
  });

  it("a child permission whose call cannot be found shows the task's own card and the prompt", () => {
    const store = emptyStore();
    store.permission.ses_child = [
      { id: "per_c", sessionID: "ses_child", permission: "bash", tool: { messageID: "msg_gone", callID: "c" } },
    ];
    const part = toolPart("task", {
      status: "running",
      input: { description: "Run" },
      metadata: { sessionId: "ses_child" },
    });
    const { container } = renderPart(part, { store });
    expect(trigger(container).subtitle).toBe("Run");
    expect(container.querySelector('[data-component="permission-prompt"]')).not.toBeNull();
  });
});
