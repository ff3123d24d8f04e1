// The rows of the fork dialog: the session's user prompts, newest first.

interface ForkMessage {
  id: string;
  role: string;
  time?: { created?: number };
}
interface ForkPart {
  type: string;
  text?: string;
  synthetic?: boolean;
  ignored?: boolean;
}

export interface ForkRow {
  id: string;
  text: string;
  time: string;
}

export const formatTime = (date: Date) => date.toLocaleTimeString(undefined, { timeStyle: "short" });

export function forkRows(
  messages: readonly ForkMessage[] | undefined,
  partsOf: (id: string) => readonly ForkPart[] | undefined,
  format: (date: Date) => string = formatTime,
): ForkRow[] {
  const rows: ForkRow[] = [];
  for (const message of messages ?? []) {
    if (message.role !== "user") continue;
    const part = (partsOf(message.id) ?? []).find((item) => item.type === "text" && !item.synthetic && !item.ignored);
    if (!part) continue;
    rows.push({
      id: message.id,
      text: (part.text ?? "").replace(/\r?\n/g, " ").slice(0, 200),
      time: format(new Date(message.time?.created ?? 0)),
    });
  }
  return rows.reverse();
}
