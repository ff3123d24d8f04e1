// Gallery section of tool call cards and the prompts that answer the agent, over a fixed store.
import { For, type JSX } from "solid-js";
import { createStore } from "solid-js/store";

import { Code } from "../src/code/code";
import { CodeComponentProvider } from "../src/code/context";
import { DataProvider, type DataStore } from "../src/context/data";
import { DiffComponentProvider } from "../src/diff/context";
import { Diff } from "../src/diff/diff";
import type { MessageInfo, ToolPart } from "../src/message-part/types";
import { ToolPartDisplay } from "../src/message-part/tools";
import { DockedPermissionPrompt } from "../src/permission-prompt/docked-permission-prompt";

const directory = "/home/ada/velmor";
const message: MessageInfo = {
  id: "msg_g",
  sessionID: "ses_g",
  role: "assistant",
  parentID: "msg_u",
  time: { created: 0 },
};

function part(callID: string, tool: string, state: Partial<ToolPart["state"]>): ToolPart {
  return {
    id: `prt_${callID}`,
    sessionID: "ses_g",
    messageID: "msg_g",
    type: "tool",
    callID,
    tool,
    state: { status: "completed", input: {}, ...state },
  };
}

const before = "export function greet(name: string) {\n  return `Hello ${name}`;\n}\n";
const after =
  "export function greet(name: string, excited = false) {\n  const text = `Hello ${name}`;\n  return excited ? `${text}!` : text;\n}\n";

const cards: Array<[ToolPart, boolean?]> = [
  [
    part("read", "read", {
      input: { filePath: `${directory}/src/app.tsx`, offset: 40, limit: 80 },
      metadata: { loaded: [`${directory}/AGENTS.md`] },
    }),
  ],
  [part("list", "list", { input: { path: `${directory}/src` }, output: "app.tsx\nindex.ts\nstyles/" }), true],
  [part("glob", "glob", { status: "running", input: { path: `${directory}/src/pages`, pattern: "**/*.tsx" } })],
  [part("grep", "grep", { status: "pending", input: { path: directory, pattern: "TODO", include: "*.ts" } })],
  [part("webfetch", "webfetch", { input: { url: "https://example.com/docs", format: "markdown" } })],
  [
    part("bash", "bash", {
      input: { command: "npm test -- --run", description: "Run the unit tests" },
      output: "\u001b[32m✓\u001b[0m 42 tests passed\n```\nfenced text in output\n```",
    }),
    true,
  ],
  [
    part("edit", "edit", {
      input: { filePath: `${directory}/src/greet.ts` },
      metadata: {
        filediff: {
          file: "src/greet.ts",
          path: `${directory}/src/greet.ts`,
          before,
          after,
          additions: 3,
          deletions: 1,
        },
        diagnostics: {
          [`${directory}/src/greet.ts`]: [
            { severity: 1, range: { start: { line: 1, character: 8 } }, message: "Unused variable 'text'." },
          ],
        },
      },
    }),
    true,
  ],
  [
    part("write", "write", {
      input: { filePath: `${directory}/notes/plan.md`, content: "# Plan\n\n1. Draft\n2. Review\n" },
    }),
    true,
  ],
  [
    part("apply_patch", "apply_patch", {
      metadata: {
        files: [
          {
            filePath: `${directory}/src/new.ts`,
            relativePath: "src/new.ts",
            type: "add",
            before: "",
            after: "export const x = 1;\n",
            additions: 1,
            deletions: 0,
          },
          {
            filePath: `${directory}/src/old.ts`,
            relativePath: "src/old.ts",
            type: "delete",
            before: "a\nb\n",
            after: "",
            additions: 0,
            deletions: 2,
          },
        ],
      },
    }),
    true,
  ],
  [
    part("todowrite", "todowrite", {
      metadata: {
        todos: [
          { content: "Read the code", status: "completed" },
          { content: "Write the fix", status: "completed" },
          { content: "Run the tests", status: "in_progress" },
        ],
      },
    }),
  ],
  [
    part("question", "question", {
      input: { questions: [{ question: "Which test runner?" }, { question: "Keep the old API?" }] },
      metadata: { answers: [["Vitest"], []] },
    }),
  ],
  [
    part("task", "task", {
      status: "running",
      input: { subagent_type: "explore", description: "Map the routing code" },
      metadata: {
        sessionId: "ses_child",
        summary: [
          { tool: "glob", state: { title: "src/**/*.tsx" } },
          { tool: "read", state: { title: "src/app.tsx" } },
          { tool: "grep", state: {} },
        ],
      },
    }),
  ],
  [part("mcp", "github_search_issues", { input: { query: "crash" } })],
  [part("failed", "edit", { status: "error", error: "Error: EACCES: permission denied, open '/etc/hosts'" })],
];

// Calls that wait for the user; each in a section of its own, since their prompts stick to the view's edge.
const waiting = part("waiting", "bash", {
  status: "running",
  input: { command: "rm -rf dist", description: "Clean the build" },
});
const asking = part("asking", "question", {
  status: "running",
  input: { questions: [{ question: "Which colours?" }, { question: "Size?" }] },
});

function galleryStore(): DataStore {
  return {
    message: {},
    part: {},
    session_status: {},
    permission: {
      ses_g: [
        {
          id: "per_g",
          sessionID: "ses_g",
          permission: "bash",
          patterns: ["rm -rf dist"],
          tool: { messageID: "msg_g", callID: "waiting" },
        },
      ],
    },
    question: {
      ses_g: [
        {
          id: "que_g",
          sessionID: "ses_g",
          tool: { messageID: "msg_g", callID: "asking" },
          questions: [
            {
              header: "Colours",
              question: "Which colours?",
              multiple: true,
              options: [{ label: "Red" }, { label: "Green", description: "like grass" }],
            },
            { header: "Size", question: "Size?", options: [{ label: "Small" }, { label: "Large" }] },
          ],
        },
      ],
    },
  };
}

/** Every tool card, the prompts inside cards, and the docked permission prompt. */
export function ToolCards(props: { section: (title: string, children: JSX.Element) => JSX.Element }): JSX.Element {
  const [store] = createStore(galleryStore());
  const answer = () => new Promise<unknown>(() => {});
  return (
    <DataProvider
      data={store}
      directory={directory}
      onPermissionRespond={answer}
      onQuestionReply={answer}
      onQuestionReject={answer}
      onNavigateToSession={() => {}}
    >
      <DiffComponentProvider component={Diff}>
        <CodeComponentProvider component={Code}>
          {props.section(
            "Tool cards",
            <div class="gallery-tools">
              <For each={cards}>
                {([entry, open]) => <ToolPartDisplay part={entry} message={message} defaultOpen={open} />}
              </For>
            </div>,
          )}
          {props.section(
            "Permission in a card",
            <div class="gallery-tools">
              <ToolPartDisplay part={waiting} message={message} />
            </div>,
          )}
          {props.section(
            "Question in a card",
            <div class="gallery-tools">
              <ToolPartDisplay part={asking} message={message} />
            </div>,
          )}
          {props.section(
            "Docked permission",
            <div class="gallery-tools">
              <DockedPermissionPrompt
                request={{
                  id: "per_d",
                  sessionID: "ses_g",
                  permission: "doom_loop",
                  patterns: ["bash: npm test", "bash: npm test"],
                }}
                onRespond={answer}
              />
            </div>,
          )}
        </CodeComponentProvider>
      </DiffComponentProvider>
    </DataProvider>
  );
}
