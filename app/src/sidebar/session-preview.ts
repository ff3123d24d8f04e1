import type { MessageInfo, MessagePart } from "../context/global-sync/types";

type TextPart = Extract<MessagePart, { type: "text" }>;
import { agentColor } from "@velmor/ui/src/helpers/misc";
import { pendingMessageKey } from "../pages/session/pending-message";

export interface PreviewMessage {
  id: string;
  label?: string;
  summary?: { title?: string; diffs?: Array<{ additions: number; deletions: number }> };
}

/** The user messages of a session, each labelled by its first text part that is neither synthetic nor ignored. */
export function previewMessages(
  messages: readonly MessageInfo[] | undefined,
  parts: Record<string, readonly MessagePart[] | undefined>,
): PreviewMessage[] {
  return (messages ?? [])
    .filter((message) => message.role === "user")
    .map((message) => {
      const text = (parts[message.id] ?? []).find(
        (part): part is TextPart => part.type === "text" && !part.synthetic && !part.ignored,
      );
      return {
        id: message.id,
        label: typeof text?.text === "string" ? text.text : undefined,
        summary: message.summary as PreviewMessage["summary"],
      };
    });
}

/**
 * Where choosing a previewed message leads: a message of the open session moves the page's hash;
 * one of another session is remembered for that session's page, which then opens and scrolls to it.
 */
export function selectPreviewMessage(
  target: { sessionId: string; messageId: string; href: string },
  routeSessionId: string | undefined,
  deps: { storage: Pick<Storage, "setItem">; replaceHash: (hash: string) => void; navigate: (href: string) => void },
) {
  if (target.sessionId === routeSessionId) {
    deps.replaceHash(`#message-${target.messageId}`);
    return;
  }
  deps.storage.setItem(pendingMessageKey, `${target.sessionId}|${target.messageId}`);
  deps.navigate(target.href);
}

/** Replaces the address's hash without a new history entry and tells the page, as a link to the hash would. */
export function replaceHash(hash: string) {
  const url = new URL(window.location.href);
  url.hash = hash;
  history.replaceState(history.state, "", url);
  window.dispatchEvent(new HashChangeEvent("hashchange"));
}

/**
 * The colour of a session row's status: that of the agent of the session's last user message (the
 * colour the agent list configures, else the built-in agent's), or nothing when there is none.
 */
export function sessionAgentColor(
  messages: readonly MessageInfo[] | undefined,
  agents: ReadonlyArray<{ name?: unknown; color?: unknown }>,
): string | undefined {
  if (!messages) return undefined;
  for (let index = messages.length - 1; index >= 0; index--) {
    const message = messages[index];
    if (message.role !== "user") continue;
    const name = typeof message.agent === "string" ? message.agent : undefined;
    const configured = agents.find((agent) => agent.name === name)?.color;
    return agentColor(name, typeof configured === "string" && configured ? configured : undefined);
  }
  return undefined;
}
