// Small builders of store records for the turn's tests and benchmark.
import type { AssistantMessage, MessagePart, ToolPart, UserMessage } from "../message-part/types";

export const sessionID = "ses_1";

export function user(id: string, created = 1_000, extra: Partial<UserMessage> = {}): UserMessage {
  return { id, sessionID, role: "user", time: { created }, ...extra };
}

export function assistant(id: string, parentID: string, extra: Partial<AssistantMessage> = {}): AssistantMessage {
  return { id, sessionID, role: "assistant", parentID, time: { created: 2_000 }, ...extra };
}

export function text(id: string, messageID: string, value: string, extra: Record<string, unknown> = {}): MessagePart {
  return { id, sessionID, messageID, type: "text", text: value, ...extra } as MessagePart;
}

export function reasoning(id: string, messageID: string, value: string): MessagePart {
  return { id, sessionID, messageID, type: "reasoning", text: value };
}

export function tool(
  id: string,
  messageID: string,
  name: string,
  state: Partial<ToolPart["state"]> = {},
  callID = `call_${id}`,
): ToolPart {
  return {
    id,
    sessionID,
    messageID,
    type: "tool",
    callID,
    tool: name,
    state: { status: "completed", input: {}, ...state },
  };
}

export function other(id: string, messageID: string, type: string): MessagePart {
  return { id, sessionID, messageID, type } as MessagePart;
}
