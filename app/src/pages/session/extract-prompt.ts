// Rebuilds editor content from a stored user message: used by undo and by forking.
import type { FileSelection, PromptPart } from "../../context/prompt/prompt";

interface StoredPart {
  id?: string;
  type: string;
  text?: string;
  synthetic?: boolean;
  ignored?: boolean;
  url?: string;
  mime?: string;
  filename?: string;
  name?: string;
  source?: {
    path?: string;
    value?: string;
    start?: number;
    end?: number;
    text?: { value?: string; start?: number; end?: number };
  };
  [field: string]: unknown;
}

interface Mention {
  kind: "file" | "agent";
  value: string;
  start: number;
  end: number;
  path?: string;
  name?: string;
  selection?: FileSelection;
}

/** The longest text part that is neither synthetic nor ignored (the first of equally long ones). */
export function textPartValue(parts: readonly StoredPart[]): string {
  let best: string | undefined;
  for (const part of parts) {
    if (part.type !== "text" || part.synthetic || part.ignored) continue;
    const text = part.text ?? "";
    if (best === undefined || text.length > best.length) best = text;
  }
  return best ?? "";
}

/**
 * A path under the folder, relative to it. The folder counts only as a whole leading part:
 * "/a/proj/x" gives "x", but "/a/project2/x" is not inside "/a/proj" and stays as it is.
 */
export function relativePath(path: string, directory: string | undefined): string {
  if (!directory) return path;
  const folder = directory.replace(/\/+$/, "");
  if (path === folder) return "";
  if (path.startsWith(folder + "/")) return path.slice(folder.length + 1);
  return path;
}

export function selectionFromFileUrl(url: string | undefined): FileSelection | undefined {
  if (!url || !url.includes("?")) return undefined;
  const query = new URLSearchParams(url.slice(url.indexOf("?") + 1));
  const start = Number(query.get("start") ?? 0);
  const end = Number(query.get("end") ?? 0);
  if (!Number.isFinite(start) || !Number.isFinite(end)) return undefined;
  return { startLine: start, endLine: end, startChar: 0, endChar: 0 };
}

function collect(parts: readonly StoredPart[], directory: string | undefined, attachmentName: string) {
  const mentions: Mention[] = [];
  const images: PromptPart[] = [];
  for (const part of parts) {
    if (part.type === "file") {
      const text = part.source?.text;
      if (text) {
        const value = text.value ?? "";
        const raw = value.startsWith("@") ? value.slice(1) : (part.source?.path ?? value);
        mentions.push({
          kind: "file",
          value,
          start: text.start ?? -1,
          end: text.end ?? -1,
          path: relativePath(raw, directory),
          selection: selectionFromFileUrl(part.url),
        });
      } else if (part.url?.startsWith("data:")) {
        images.push({
          type: "image",
          id: part.id ?? "",
          filename: part.filename || attachmentName,
          mime: part.mime ?? "",
          dataUrl: part.url,
        });
      }
    } else if (part.type === "agent" && part.source) {
      mentions.push({
        kind: "agent",
        value: part.source.value ?? "",
        start: part.source.start ?? -1,
        end: part.source.end ?? -1,
        name: part.name ?? "",
      });
    }
  }
  mentions.sort((a, b) => a.start - b.start || a.end - b.end);
  return { mentions, images };
}

export function extractPromptFromParts(
  parts: readonly StoredPart[],
  options: { directory?: string; attachmentName?: string } = {},
): PromptPart[] {
  const text = textPartValue(parts);
  const { mentions, images } = collect(parts, options.directory, options.attachmentName ?? "attachment");
  const result: PromptPart[] = [];
  let read = 0;
  let write = 0;
  const emitText = (content: string) => {
    if (!content) return;
    result.push({ type: "text", content, start: write, end: write + content.length });
    write += content.length;
  };
  for (const mention of mentions) {
    if (mention.start < 0 || mention.end < mention.start || !mention.value) continue;
    let start = mention.start;
    let end = mention.end;
    const valid = end <= text.length && start >= read && text.slice(start, end) === mention.value;
    if (!valid) {
      start = text.indexOf(mention.value, read);
      if (start < 0) continue;
      end = start + mention.value.length;
    }
    emitText(text.slice(read, start));
    const position = { start: write, end: write + mention.value.length };
    if (mention.kind === "file") {
      result.push({
        type: "file",
        content: mention.value,
        path: mention.path ?? "",
        ...position,
        ...(mention.selection ? { selection: mention.selection } : {}),
      });
    } else {
      result.push({ type: "agent", content: mention.value, name: mention.name ?? "", ...position });
    }
    write = position.end;
    read = end;
  }
  emitText(text.slice(read));
  if (result.length === 0) result.push({ type: "text", content: "", start: 0, end: 0 });
  return [...result, ...images];
}
