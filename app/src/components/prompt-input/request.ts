// The message an ordinary prompt sends and the copy of it shown at once in the session store.
import type { ContextItem, FileSelection, PromptPart } from "../../context/prompt/prompt";
import { getFilename } from "@velmor/ui/src/helpers/path";
import { promptText } from "./editor-dom";

export type IdMaker = (kind: "message" | "part") => string;

export interface ModelRef {
  providerID: string;
  modelID: string;
}

/** The path itself when absolute, else inside the folder, with the first "//" made "/". */
export function absolutePath(directory: string, path: string): string {
  if (path.startsWith("/")) return path;
  return `${directory}/${path}`.replace("//", "/");
}

const lineRange = (selection: FileSelection) => {
  const first = Math.min(selection.startLine, selection.endLine);
  const last = Math.max(selection.startLine, selection.endLine);
  return { first, last };
};

/**
 * "file://" and the absolute path with every segment percent-encoded (spaces, "#", "?", "%" and
 * non-ASCII names survive the trip), then "?start=&end=" with the selected lines.
 */
export function fileUrl(absolute: string, selection?: FileSelection): string {
  const encoded = absolute.split("/").map(encodeURIComponent).join("/");
  if (!selection) return `file://${encoded}`;
  const { first, last } = lineRange(selection);
  return `file://${encoded}?start=${first}&end=${last}`;
}

export function commentNote(item: ContextItem, comment: string): string {
  const place = (() => {
    if (!item.selection) return "this file";
    const { first, last } = lineRange(item.selection);
    return first === last ? `line ${first}` : `lines ${first} through ${last}`;
  })();
  return `The user made the following comment regarding ${place} of ${item.path}: ${comment}`;
}

export type OutgoingPart = { id: string; type: string; [field: string]: unknown };

export interface BuiltMessage {
  messageID: string;
  text: string;
  /** In the order sent: text, file mentions, context, agents, images. */
  parts: OutgoingPart[];
}

/** The parts of an ordinary prompt, with identifiers made in the order the store relies on. */
export function buildPromptParts(input: {
  prompt: readonly PromptPart[];
  context: readonly ContextItem[];
  directory: string;
  makeId: IdMaker;
}): BuiltMessage {
  const text = promptText(input.prompt);
  const mentions = input.prompt.filter((part) => part.type === "file");
  const agents = input.prompt.filter((part) => part.type === "agent");
  const images = input.prompt.filter((part) => part.type === "image");

  const fileParts: OutgoingPart[] = mentions.map((part) => {
    const absolute = absolutePath(input.directory, part.path);
    return {
      id: input.makeId("part"),
      type: "file",
      mime: "text/plain",
      url: fileUrl(absolute, part.selection),
      filename: getFilename(part.path),
      source: { type: "file", text: { value: part.content, start: part.start, end: part.end }, path: absolute },
    };
  });
  const agentParts: OutgoingPart[] = agents.map((part) => ({
    id: input.makeId("part"),
    type: "agent",
    name: part.name,
    source: { value: part.content, start: part.start, end: part.end },
  }));

  const seen = new Set(fileParts.map((part) => part.url as string));
  const contextParts: OutgoingPart[] = [];
  for (const item of input.context) {
    if (item.type !== "file") continue;
    const url = fileUrl(absolutePath(input.directory, item.path), item.selection);
    const comment = item.comment?.trim();
    if (!comment && seen.has(url)) continue;
    seen.add(url);
    if (comment)
      contextParts.push({ id: input.makeId("part"), type: "text", text: commentNote(item, comment), synthetic: true });
    contextParts.push({
      id: input.makeId("part"),
      type: "file",
      mime: "text/plain",
      url,
      filename: getFilename(item.path),
    });
  }

  const imageParts: OutgoingPart[] = images.map((part) => ({
    id: input.makeId("part"),
    type: "file",
    mime: part.mime,
    url: part.dataUrl,
    filename: part.filename,
  }));

  const messageID = input.makeId("message");
  const textPart: OutgoingPart = { id: input.makeId("part"), type: "text", text };
  return { messageID, text, parts: [textPart, ...fileParts, ...contextParts, ...agentParts, ...imageParts] };
}

/** The image attachments as the file parts of a server command. */
export function imageParts(prompt: readonly PromptPart[], makeId: IdMaker): OutgoingPart[] {
  return prompt
    .filter((part) => part.type === "image")
    .map((part) => ({ id: makeId("part"), type: "file", mime: part.mime, url: part.dataUrl, filename: part.filename }));
}
