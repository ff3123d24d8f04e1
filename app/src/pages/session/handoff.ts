// What a freshly mounted session page shows while its own contexts load: the last prompt text,
// terminal labels and file selections seen by any page instance. Shared, never persisted.
import { createStore } from "solid-js/store";
import type { PromptPart } from "../../context/prompt/prompt";

export interface HandoffRange {
  start: number;
  end: number;
}

export interface SessionHandoffRecord {
  prompt: string;
  terminals: string[];
  files: Record<string, HandoffRange | null>;
}

const [handoff, setHandoff] = createStore<SessionHandoffRecord>({ prompt: "", terminals: [], files: {} });

export const SessionHandoff = { state: handoff, set: setHandoff };

export function buildPreviewPrompt(parts: readonly PromptPart[]): string {
  return parts
    .map((part) => {
      if (part.type === "file") return `[file:${part.path}]`;
      if (part.type === "agent") return `@${part.name}`;
      if (part.type === "image") return `[image:${part.filename}]`;
      return part.content;
    })
    .join("")
    .trim();
}

export function buildHandoffFiles(
  keys: readonly string[],
  pathFromTab: (key: string) => string | undefined,
  selectedLines: (path: string) => HandoffRange | undefined | null,
): Record<string, HandoffRange | null> {
  const files: Record<string, HandoffRange | null> = {};
  for (const key of keys) {
    const path = pathFromTab(key);
    if (path) files[path] = selectedLines(path) ?? null;
  }
  return files;
}

/** A title the service gave: "Terminal " and the tab's own number. It follows the interface language. */
function isDefaultTitle(title: string, number: number): boolean {
  return number > 0 && title === `Terminal ${number}`;
}

export function buildTerminalLabel(
  terminal: { title?: string; titleNumber?: number },
  t: (key: string, params?: Record<string, string | number>) => string,
): string {
  const title = terminal.title ?? "";
  const number = terminal.titleNumber ?? 0;
  if (title && !isDefaultTitle(title, number)) return title;
  if (number > 0) return t("terminal.title.numbered", { number });
  return title || t("terminal.title");
}
