// Test fixtures for tool cards and prompts: a Data context over a plain store and a recording client.
import { render } from "@solidjs/testing-library";
import { buildDictionary, makeTranslate } from "@velmor/app/src/i18n/dictionary";
import type { JSX } from "solid-js";
import { createStore } from "solid-js/store";

import type { CodeProps } from "../../code/code";
import { CodeComponentProvider } from "../../code/context";
import { textOf } from "../../code/lines";
import { DataProvider, type DataStore } from "../../context/data";
import { DiffComponentProvider } from "../../diff/context";
import type { DiffProps } from "../../diff/diff";
import { I18nProvider } from "../../i18n/context";
import { ToastRegion } from "../../toast/toast";
import type { MessageInfo, ToolPart } from "../types";

export const directory = "/home/ada/proj";

export interface Calls {
  permission: Array<{ sessionID: string; permissionID: string; response: string }>;
  reply: Array<{ requestID: string; answers: string[][] }>;
  reject: Array<{ requestID: string }>;
  navigate: string[];
}

/** A client whose answers stay open until the test settles them, so in-flight states can be seen. */
export function createFakeClient() {
  const calls: Calls = { permission: [], reply: [], reject: [], navigate: [] };
  const pending: Array<{ resolve: () => void; reject: (error: unknown) => void }> = [];
  const answer = () =>
    new Promise<unknown>((resolve, reject) => {
      pending.push({ resolve: () => resolve({ data: true }), reject });
    });
  return {
    calls,
    pending,
    onPermissionRespond: (input: Calls["permission"][number]) => {
      calls.permission.push(input);
      return answer();
    },
    onQuestionReply: (input: Calls["reply"][number]) => {
      calls.reply.push(input);
      return answer();
    },
    onQuestionReject: (input: Calls["reject"][number]) => {
      calls.reject.push(input);
      return answer();
    },
    onNavigateToSession: (session: string) => void calls.navigate.push(session),
  };
}

export function emptyStore(): DataStore {
  return { message: {}, part: {}, permission: {}, question: {}, session_status: {} };
}

// Cards take their views from the contexts; these probes show what a card hands to them.
function Diff(props: DiffProps) {
  return (
    <div data-component="diff" data-name={props.after.name}>
      <pre data-slot="diff-before">{textOf(props.before.contents)}</pre>
      <pre data-slot="diff-after">{textOf(props.after.contents)}</pre>
    </div>
  );
}

function Code(props: CodeProps) {
  return (
    <pre data-component="code" data-name={props.file.name}>
      {textOf(props.file.contents)}
    </pre>
  );
}

const dictionary = buildDictionary("en");
const t = makeTranslate(() => dictionary);

/** Renders inside the contexts the session page gives kit components, with the app's English texts. */
export function renderWithData(ui: () => JSX.Element, initial: DataStore = emptyStore()) {
  const [store, setStore] = createStore<DataStore>(initial);
  const client = createFakeClient();
  const result = render(() => (
    <I18nProvider value={{ locale: () => "en", t }}>
      <DataProvider data={store} directory={directory} {...client}>
        <DiffComponentProvider component={Diff}>
          <CodeComponentProvider component={Code}>{ui()}</CodeComponentProvider>
        </DiffComponentProvider>
      </DataProvider>
      <ToastRegion />
    </I18nProvider>
  ));
  return { ...result, store, setStore, client };
}

export const assistant: MessageInfo = {
  id: "msg_1",
  sessionID: "ses_1",
  role: "assistant",
  parentID: "msg_0",
  time: { created: 1 },
};

let nextPart = 0;

export function toolPart(
  tool: string,
  state: Partial<ToolPart["state"]> = {},
  callID = `call_${++nextPart}`,
): ToolPart {
  return {
    id: `prt_${nextPart}`,
    sessionID: "ses_1",
    messageID: "msg_1",
    type: "tool",
    callID,
    tool,
    state: { status: "completed", input: {}, ...state } as ToolPart["state"],
  };
}
