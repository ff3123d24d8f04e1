// Gallery section of the conversation: a finished turn with its steps open and a turn still working.
import { For, type JSX } from "solid-js";
import { createStore } from "solid-js/store";

import { Code } from "../src/code/code";
import { CodeComponentProvider } from "../src/code/context";
import { DataProvider, type DataStore } from "../src/context/data";
import { DiffComponentProvider } from "../src/diff/context";
import { Diff } from "../src/diff/diff";
import type { MessageInfo, MessagePart } from "../src/message-part/types";
import { SessionTurn } from "../src/session-turn/session-turn";

const directory = "/home/ada/velmor";
const sessionID = "ses_conversation";
const minute = 60_000;

function conversation(now: number): DataStore {
  const messages: MessageInfo[] = [
    {
      id: "msg_c01",
      sessionID,
      role: "user",
      time: { created: now - 9 * minute },
      summary: {
        diffs: [
          { file: "src/pages/home.tsx", before: "a\n", after: "a\nb\n", additions: 12, deletions: 3 },
          { file: "README.md", before: "x\n", after: "y\n", additions: 2, deletions: 1 },
        ],
      },
    },
    {
      id: "msg_c02",
      sessionID,
      role: "assistant",
      parentID: "msg_c01",
      time: { created: now - 9 * minute + 1000, completed: now - 9 * minute + 83_000 },
    },
    { id: "msg_c03", sessionID, role: "user", time: { created: now - 5 * minute } },
    {
      id: "msg_c04",
      sessionID,
      role: "assistant",
      parentID: "msg_c03",
      time: { created: now - 5 * minute + 1000, completed: now - 5 * minute + 9000 },
      error: {
        name: "APIError",
        data: { message: "The model provider refused the request: rate limit reached, try again in a minute." },
      },
    },
    { id: "msg_c05", sessionID, role: "user", time: { created: now - 14_000 } },
    { id: "msg_c06", sessionID, role: "assistant", parentID: "msg_c05", time: { created: now - 13_000 } },
  ];
  const question =
    "@build check @src/pages/home.tsx and tell me why the empty state flickers when the project list loads";
  const parts: Record<string, MessagePart[]> = {
    msg_c01: [
      { id: "prt_c01a", sessionID, messageID: "msg_c01", type: "text", text: question },
      {
        id: "prt_c01b",
        sessionID,
        messageID: "msg_c01",
        type: "agent",
        name: "build",
        source: { value: "@build", start: 0, end: 6 },
      },
      {
        id: "prt_c01c",
        sessionID,
        messageID: "msg_c01",
        type: "file",
        mime: "text/plain",
        url: `file://${directory}/src/pages/home.tsx`,
        filename: "home.tsx",
        source: { text: { value: "@src/pages/home.tsx", start: 13, end: 32 } },
      },
    ],
    msg_c02: [
      {
        id: "prt_c02a",
        sessionID,
        messageID: "msg_c02",
        type: "reasoning",
        text: "**Reading the page** The list is read after the first paint, so the empty state shows first.",
      },
      {
        id: "prt_c02b",
        sessionID,
        messageID: "msg_c02",
        type: "tool",
        callID: "call_1",
        tool: "read",
        state: { status: "completed", input: { filePath: `${directory}/src/pages/home.tsx` }, output: "" },
      },
      {
        id: "prt_c02c",
        sessionID,
        messageID: "msg_c02",
        type: "text",
        text: `The empty state is drawn before the projects arrive. I changed ${directory}/src/pages/home.tsx to wait for the store's ready flag, and noted it in ${directory}/README.md.\n\nNothing in ${directory}-old was touched.`,
      },
    ],
    msg_c03: [
      {
        id: "prt_c03a",
        sessionID,
        messageID: "msg_c03",
        type: "text",
        text: "Summarise the design notes:\n- what the page loads first\n- how the store reports that it is ready\n- which states the empty view has\n- what the tests should cover",
      },
      {
        id: "prt_c03b",
        sessionID,
        messageID: "msg_c03",
        type: "file",
        mime: "application/pdf",
        url: "data:application/pdf;base64,",
        filename: "notes.pdf",
      },
    ],
    msg_c04: [
      {
        id: "prt_c04a",
        sessionID,
        messageID: "msg_c04",
        type: "tool",
        callID: "call_2",
        tool: "read",
        state: { status: "completed", input: { filePath: `${directory}/notes.pdf` }, output: "" },
      },
    ],
    msg_c05: [{ id: "prt_c05a", sessionID, messageID: "msg_c05", type: "text", text: "Now add a test for it" }],
    msg_c06: [
      {
        id: "prt_c06a",
        sessionID,
        messageID: "msg_c06",
        type: "reasoning",
        text: "**Planning the test** A component test with a store that is not ready yet.",
      },
    ],
  };
  return {
    message: { [sessionID]: messages as never },
    part: parts as never,
    permission: {},
    question: {},
    session_status: { [sessionID]: { type: "busy" } },
  };
}

export function ConversationSection(props: {
  section: (title: string, children: JSX.Element) => JSX.Element;
}): JSX.Element {
  const [store] = createStore(conversation(Date.now()));
  const [expanded, setExpanded] = createStore<Record<string, boolean>>({ msg_c01: true });
  return props.section(
    "Conversation",
    <DiffComponentProvider component={Diff}>
      <CodeComponentProvider component={Code}>
        <DataProvider
          data={store}
          directory={directory}
          onPermissionRespond={async () => undefined}
          onQuestionReply={async () => undefined}
          onQuestionReject={async () => undefined}
          onNavigateToSession={() => undefined}
        >
          <div class="gallery-conversation">
            <For each={["msg_c01", "msg_c03", "msg_c05"]}>
              {(id) => (
                <SessionTurn
                  sessionID={sessionID}
                  messageID={id}
                  stepsExpanded={!!expanded[id]}
                  onStepsExpandedToggle={() => setExpanded(id, (open) => !open)}
                />
              )}
            </For>
          </div>
        </DataProvider>
      </CodeComponentProvider>
    </DiffComponentProvider>,
  );
}
