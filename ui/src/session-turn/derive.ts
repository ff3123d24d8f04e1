// What one turn shows, derived from the folder's store: plain functions over the records, so the
// component can memoise them and the tests can read them as tables.
import { searchById } from "../message-part/list";
import { relativizeProjectPaths } from "../message-part/paths";
import {
  isReasoningPart,
  isTextPart,
  isToolPart,
  type AssistantMessage,
  type MessageError,
  type MessageInfo,
  type MessagePart,
  type SessionRequest,
  type TextPart,
  type ToolPart,
  type UserMessage,
} from "../message-part/types";

export type PartsOf = (messageID: string) => readonly MessagePart[];
export type Translate = (key: string, params?: Record<string, string | number>) => string;

/** The user message that opens the turn; nothing when it is not (yet) in the list or not a user message. */
export function findUserMessage(
  messages: readonly MessageInfo[],
  messageID: string,
): { message: UserMessage; index: number } | undefined {
  const result = searchById(messages, messageID);
  if (!result.found) return undefined;
  const message = messages[result.index]!;
  return message.role === "user" ? { message, index: result.index } : undefined;
}

/** The assistant messages answering the user message at `index`, up to the next user message. */
export function turnAssistantMessages(messages: readonly MessageInfo[], index: number): AssistantMessage[] {
  const userID = messages[index]?.id;
  const result: AssistantMessage[] = [];
  for (let position = index + 1; position < messages.length; position++) {
    const message = messages[position]!;
    if (message.role === "user") break;
    if (message.role === "assistant" && message.parentID === userID) result.push(message);
  }
  return result;
}

export function lastUserMessageID(messages: readonly MessageInfo[]): string | undefined {
  for (let position = messages.length - 1; position >= 0; position--)
    if (messages[position]!.role === "user") return messages[position]!.id;
  return undefined;
}

/** The error of the first assistant message that failed. */
export function turnError(assistants: readonly AssistantMessage[]): MessageError | undefined {
  return assistants.find((message) => message.error)?.error;
}

/** The turn's final answer: its newest text part. */
export function responsePart(assistants: readonly AssistantMessage[], partsOf: PartsOf): TextPart | undefined {
  for (let m = assistants.length - 1; m >= 0; m--) {
    const parts = partsOf(assistants[m]!.id);
    for (let p = parts.length - 1; p >= 0; p--) if (isTextPart(parts[p])) return parts[p] as TextPart;
  }
  return undefined;
}

/** The answer as the turn's summary shows it: trimmed, with project paths shortened. */
export function summaryText(part: TextPart | undefined, directory: string | undefined): string {
  return relativizeProjectPaths((part?.text ?? "").trim(), directory);
}

/**
 * The Markdown a finished turn's summary shows, with the key its rendering is cached under; nothing
 * when the turn has no answer (yet).
 */
export function turnSummaryMarkdown(
  messages: readonly MessageInfo[],
  partsOf: PartsOf,
  messageID: string,
  directory: string | undefined,
): { text: string; cacheKey: string } | undefined {
  const entry = findUserMessage(messages, messageID);
  const part = entry && responsePart(turnAssistantMessages(messages, entry.index), partsOf);
  const text = summaryText(part, directory);
  return part && text ? { text, cacheKey: part.id } : undefined;
}

export function hasToolParts(assistants: readonly AssistantMessage[], partsOf: PartsOf): boolean {
  return assistants.some((message) => partsOf(message.id).some(isToolPart));
}

const toolStatusKeys: Record<string, string> = {
  task: "ui.sessionTurn.status.delegating",
  todowrite: "ui.sessionTurn.status.planning",
  todoread: "ui.sessionTurn.status.planning",
  read: "ui.sessionTurn.status.gatheringContext",
  list: "ui.sessionTurn.status.searchingCodebase",
  grep: "ui.sessionTurn.status.searchingCodebase",
  glob: "ui.sessionTurn.status.searchingCodebase",
  webfetch: "ui.sessionTurn.status.searchingWeb",
  edit: "ui.sessionTurn.status.makingEdits",
  write: "ui.sessionTurn.status.makingEdits",
  bash: "ui.sessionTurn.status.runningCommands",
};

/** What the agent is doing, as told by one part; nothing for parts that say nothing about it. */
export function computeStatusFromPart(part: MessagePart | undefined, t: Translate): string | undefined {
  if (!part) return undefined;
  if (isToolPart(part)) {
    const key = toolStatusKeys[part.tool];
    return key ? t(key) : undefined;
  }
  if (isReasoningPart(part)) {
    const topic = /^\*\*(.+?)\*\*/s.exec((part.text ?? "").trimStart())?.[1]?.trim();
    return topic ? t("ui.sessionTurn.status.thinkingWithTopic", { topic }) : t("ui.sessionTurn.status.thinking");
  }
  if (isTextPart(part)) return t("ui.sessionTurn.status.gatheringThoughts");
  return undefined;
}

function runningTaskSession(part: MessagePart): string | undefined {
  if (!isToolPart(part) || part.tool !== "task" || part.state?.status !== "running") return undefined;
  const sessionId = part.state.metadata?.sessionId;
  return typeof sessionId === "string" && sessionId ? sessionId : undefined;
}

/**
 * The part that tells the turn's status: the newest part of the turn, or, while a delegated task
 * runs, the newest part of its child session's latest assistant message.
 */
export function statusPart(
  assistants: readonly AssistantMessage[],
  partsOf: PartsOf,
  messagesOf: (sessionID: string) => readonly MessageInfo[],
): MessagePart | undefined {
  let newest: MessagePart | undefined;
  let child: string | undefined;
  scan: for (let m = assistants.length - 1; m >= 0; m--) {
    const parts = partsOf(assistants[m]!.id);
    for (let p = parts.length - 1; p >= 0; p--) {
      const part = parts[p]!;
      newest ??= part;
      child = runningTaskSession(part);
      if (child) break scan;
    }
  }
  if (child) {
    const messages = messagesOf(child);
    for (let m = messages.length - 1; m >= 0; m--) {
      if (messages[m]!.role !== "assistant") continue;
      const parts = partsOf(messages[m]!.id);
      if (parts.length > 0) return parts[parts.length - 1];
    }
  }
  return newest;
}

/** The tool part (with its message) that a pending permission or question request belongs to. */
export function requestPart(
  request: SessionRequest | undefined,
  assistants: readonly AssistantMessage[],
  partsOf: PartsOf,
): { part: ToolPart; message: AssistantMessage } | undefined {
  const tool = request?.tool;
  if (!tool) return undefined;
  let message: AssistantMessage | undefined;
  for (let index = assistants.length - 1; index >= 0 && !message; index--)
    if (assistants[index]!.id === tool.messageID) message = assistants[index];
  if (!message) return undefined;
  const part = partsOf(message.id).find(
    (candidate): candidate is ToolPart => isToolPart(candidate) && candidate.callID === tool.callID,
  );
  return part ? { part, message } : undefined;
}

/** Question cards of this turn that hold answers, in message and part order. */
export function answeredQuestionParts(
  assistants: readonly AssistantMessage[],
  partsOf: PartsOf,
): Array<{ part: ToolPart; message: AssistantMessage }> {
  const result: Array<{ part: ToolPart; message: AssistantMessage }> = [];
  for (const message of assistants) {
    for (const part of partsOf(message.id)) {
      if (!isToolPart(part) || part.tool !== "question") continue;
      const answers = part.state?.metadata?.answers;
      if (Array.isArray(answers) && answers.length > 0) result.push({ part, message });
    }
  }
  return result;
}

/** A line typed in shell mode: synthetic text only, answered by exactly one bash call. */
export function shellTurnPart(
  userParts: readonly MessagePart[],
  assistants: readonly AssistantMessage[],
  partsOf: PartsOf,
): ToolPart | undefined {
  if (userParts.length === 0 || !userParts.every((part) => isTextPart(part) && part.synthetic)) return undefined;
  if (assistants.length !== 1) return undefined;
  const parts = partsOf(assistants[0]!.id);
  if (parts.length !== 1) return undefined;
  const only = parts[0]!;
  return isToolPart(only) && only.tool === "bash" ? only : undefined;
}

const retryMessageLength = 60;

/** The engine's retry reason, cut to 60 characters. */
export function retryMessage(message: string | undefined): string {
  const text = message ?? "";
  return text.length > retryMessageLength ? `${text.slice(0, retryMessageLength)}...` : text;
}

export function retrySeconds(next: number | undefined, now: number): number {
  if (typeof next !== "number") return 0;
  return Math.max(0, Math.round((next - now) / 1000));
}
