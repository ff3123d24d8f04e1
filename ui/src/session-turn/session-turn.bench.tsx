import { render } from "@solidjs/testing-library";
import { For } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { bench, describe } from "vitest";

import { DataProvider, type DataStore } from "../context/data";
import { DialogProvider } from "../dialog/dialog-stack";
import type { MessageInfo, MessagePart } from "../message-part/types";
import { findUserMessage, responsePart, statusPart, turnAssistantMessages } from "./derive";
import { assistant, reasoning, sessionID, text, tool, user } from "./fixtures";
import { SessionTurn } from "./session-turn";

const pad = (n: number) => n.toString(16).padStart(12, "0");

// A session of `turns` finished turns (a prompt and an answer with reasoning, a tool call and text)
// and, last, one streaming turn.
function session(turns: number) {
  const messages: MessageInfo[] = [];
  const parts: Record<string, MessagePart[]> = {};
  for (let index = 0; index <= turns; index++) {
    const userID = `msg_${pad(index * 2)}`;
    const answerID = `msg_${pad(index * 2 + 1)}`;
    const last = index === turns;
    messages.push(user(userID, index * 1000));
    messages.push(
      assistant(answerID, userID, last ? {} : { time: { created: index * 1000 + 1, completed: index * 1000 + 900 } }),
    );
    parts[userID] = [
      text(`prt_${pad(index * 10)}`, userID, `question ${index} about /home/ada/proj/src/file${index}.ts`),
    ];
    parts[answerID] = [
      reasoning(`prt_${pad(index * 10 + 1)}`, answerID, "**Looking** at the code"),
      tool(`prt_${pad(index * 10 + 2)}`, answerID, "read"),
      text(`prt_${pad(index * 10 + 3)}`, answerID, last ? "" : "answer ".repeat(200)),
    ];
  }
  return { messages, parts, lastAnswer: `msg_${pad(turns * 2 + 1)}`, lastText: `prt_${pad(turns * 10 + 3)}` };
}

describe("turn derivations, session of 5,000 turns", () => {
  const { messages, parts } = session(5000);
  const partsOf = (id: string) => parts[id] ?? [];
  bench("every turn: find, assistant messages, response and status part", () => {
    for (let index = 0; index < messages.length; index += 2) {
      const found = findUserMessage(messages, messages[index]!.id)!;
      const assistants = turnAssistantMessages(messages, found.index);
      responsePart(assistants, partsOf);
      statusPart(assistants, partsOf, () => []);
    }
  });
});

describe("streamed text into the last of 200 rendered turns", () => {
  const seed = session(200);
  const [store, setStore] = createStore<DataStore>({
    message: { [sessionID]: seed.messages as never },
    part: seed.parts as never,
    permission: {},
    question: {},
    session_status: { [sessionID]: { type: "busy" } },
  });
  const userIDs = seed.messages.filter((message) => message.role === "user").map((message) => message.id);
  render(() => (
    <DialogProvider>
      <DataProvider
        data={store}
        directory="/home/ada/proj"
        onPermissionRespond={async () => undefined}
        onQuestionReply={async () => undefined}
        onQuestionReject={async () => undefined}
        onNavigateToSession={() => undefined}
      >
        <For each={userIDs}>{(id) => <SessionTurn sessionID={sessionID} messageID={id} stepsExpanded />}</For>
      </DataProvider>
    </DialogProvider>
  ));
  let streamed = "";
  let delta = 0;

  bench("one text delta (store write and every reaction to it)", () => {
    streamed += `token${delta++} `;
    setStore("part", seed.lastAnswer, 2, reconcile({ ...text(seed.lastText, seed.lastAnswer, streamed) }) as never);
  });
});
