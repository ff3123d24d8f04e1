import { For, type JSX } from "solid-js";

import type { AgentPart, FilePart } from "./types";

export interface TextSegment {
  text: string;
  kind?: "file" | "agent";
}

/**
 * Cuts the user's text into plain runs and mention runs. A mention that starts inside the previous
 * one is dropped; its characters stay in the plain run that follows.
 */
export function highlightSegments(
  text: string,
  references: readonly FilePart[],
  agents: readonly AgentPart[],
): TextSegment[] {
  const ranges: Array<{ start: number; end: number; kind: "file" | "agent" }> = [];
  for (const reference of references) {
    const source = reference.source?.text;
    if (source?.start !== undefined && source.end !== undefined)
      ranges.push({ start: source.start, end: source.end, kind: "file" });
  }
  for (const agent of agents) {
    const source = agent.source;
    if (source?.start !== undefined && source.end !== undefined)
      ranges.push({ start: source.start, end: source.end, kind: "agent" });
  }
  ranges.sort((a, b) => a.start - b.start);

  const segments: TextSegment[] = [];
  let position = 0;
  for (const range of ranges) {
    if (range.start < position) continue;
    if (range.start > position) segments.push({ text: text.slice(position, range.start) });
    segments.push({ text: text.slice(range.start, range.end), kind: range.kind });
    position = range.end;
  }
  if (position < text.length) segments.push({ text: text.slice(position) });
  return segments;
}

export interface HighlightedTextProps {
  text: string;
  references?: readonly FilePart[];
  agents?: readonly AgentPart[];
}

/** The user's text with its file and agent mentions marked. */
export function HighlightedText(props: HighlightedTextProps): JSX.Element {
  const segments = () => highlightSegments(props.text, props.references ?? [], props.agents ?? []);
  return <For each={segments()}>{(segment) => <span data-highlight={segment.kind}>{segment.text}</span>}</For>;
}
