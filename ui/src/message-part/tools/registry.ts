import type { Component } from "solid-js";

import type { ToolProps } from "./types";

export interface ToolEntry {
  name: string;
  render: Component<ToolProps>;
}

const entries = new Map<string, ToolEntry>();

/** Stores a renderer under its tool name; a later one with the same name replaces it. */
export function registerTool(entry: ToolEntry): ToolEntry {
  entries.set(entry.name, entry);
  return entry;
}

/** The renderer of a tool name, or nothing for a tool no renderer knows. */
export function getTool(name: string): Component<ToolProps> | undefined {
  return entries.get(name)?.render;
}

export const ToolRegistry = { register: registerTool, render: getTool };
