// Figures of the context tab and usage ring: the last message that reported tokens, the model's
// context limit, the cost so far, and an estimated breakdown of the input tokens.
import type { Model, Provider } from "../../../sdk/gen/types.gen";

export interface Tokens {
  input?: number;
  output?: number;
  reasoning?: number;
  cache?: { read?: number; write?: number };
}

export interface FigureMessage {
  id: string;
  role?: string;
  providerID?: string;
  modelID?: string;
  tokens?: Tokens;
  cost?: number;
  system?: string;
  time?: { created?: number };
  [field: string]: unknown;
}

export interface FigurePart {
  type: string;
  text?: string;
  source?: { value?: string; text?: { value?: string } };
  state?: { status?: string; input?: Record<string, unknown>; raw?: string; output?: string; error?: string };
  [field: string]: unknown;
}

/** A provider of the catalogue with the fields the figures read. */
export type CatalogueProvider = Pick<Provider, "id" | "name"> & {
  models: Record<string, Pick<Model, "name" | "limit">>;
};

export type SegmentKey = "system" | "user" | "assistant" | "tool" | "other";

export interface Segment {
  key: SegmentKey;
  tokens: number;
  width: number;
  percent: string;
}

export function tokenTotal(tokens: Tokens | undefined): number {
  if (!tokens) return 0;
  return (
    (tokens.input ?? 0) +
    (tokens.output ?? 0) +
    (tokens.reasoning ?? 0) +
    (tokens.cache?.read ?? 0) +
    (tokens.cache?.write ?? 0)
  );
}

export function findContextMessage<T extends FigureMessage>(messages: readonly T[]): T | undefined {
  for (let index = messages.length - 1; index >= 0; index--) {
    const message = messages[index];
    if (message.role === "assistant" && tokenTotal(message.tokens) > 0) return message;
  }
  return undefined;
}

export function contextFigures(messages: readonly FigureMessage[], providers: readonly CatalogueProvider[]) {
  const message = findContextMessage(messages);
  const provider = message ? providers.find((item) => item.id === message.providerID) : undefined;
  const model = message?.modelID ? provider?.models?.[message.modelID] : undefined;
  const limit = model?.limit?.context || undefined;
  const total = message ? tokenTotal(message.tokens) : undefined;
  let cost = 0;
  let user = 0;
  let assistant = 0;
  for (const item of messages) {
    if (item.role === "assistant") {
      assistant++;
      cost += item.cost ?? 0;
    } else if (item.role === "user") user++;
  }
  return {
    message,
    provider,
    model,
    limit,
    total,
    usage: total !== undefined && limit ? Math.round((total / limit) * 100) : undefined,
    cost,
    counts: { all: messages.length, user, assistant },
  };
}

export function systemPromptOf(userMessages: readonly FigureMessage[]): string | undefined {
  for (let index = userMessages.length - 1; index >= 0; index--) {
    const text = userMessages[index].system?.trim();
    if (userMessages[index].system !== undefined) return text || undefined;
  }
  return undefined;
}

/** A percentage rounded to one decimal place, without trailing zeros: 12.25 gives "12.3%". */
export function percentLabel(value: number): string {
  return `${Number((Math.round(value * 10) / 10).toFixed(1))}%`;
}

function characterCounts(
  messages: readonly FigureMessage[],
  partsOf: (id: string) => readonly FigurePart[] | undefined,
) {
  let user = 0;
  let assistant = 0;
  let tool = 0;
  for (const message of messages) {
    const parts = partsOf(message.id) ?? [];
    for (const part of parts) {
      if (message.role === "user") {
        if (part.type === "text") user += part.text?.length ?? 0;
        else if (part.type === "file") user += part.source?.text?.value?.length ?? 0;
        else if (part.type === "agent") user += part.source?.value?.length ?? 0;
      } else if (message.role === "assistant") {
        if (part.type === "text" || part.type === "reasoning") assistant += part.text?.length ?? 0;
        else if (part.type === "tool") tool += toolCharacters(part);
      }
    }
  }
  return { user, assistant, tool };
}

export function toolCharacters(part: FigurePart): number {
  const state = part.state;
  if (!state) return 0;
  let count = Object.keys(state.input ?? {}).length * 16;
  if (state.status === "pending") count += state.raw?.length ?? 0;
  else if (state.status === "completed") count += state.output?.length ?? 0;
  else if (state.status === "error") count += state.error?.length ?? 0;
  return count;
}

/** Splits the input tokens by estimated source; scaled down when the estimates exceed them. */
export function splitInput(input: number, characters: Record<Exclude<SegmentKey, "other">, number>): Segment[] {
  if (!input) return [];
  const keys = ["system", "user", "assistant", "tool"] as const;
  const estimates = keys.map((key) => Math.ceil(characters[key] / 4));
  const sum = estimates.reduce((total, value) => total + value, 0);
  const tokens = sum <= input ? estimates : estimates.map((value) => Math.floor((value * input) / sum));
  const other = Math.max(0, input - tokens.reduce((total, value) => total + value, 0));
  const all: Array<[SegmentKey, number]> = [
    ...keys.map((key, index) => [key, tokens[index]] as [SegmentKey, number]),
    ["other", other],
  ];
  return all
    .filter(([, value]) => value > 0)
    .map(([key, value]) => {
      const width = (value / input) * 100;
      return { key, tokens: value, width, percent: percentLabel(width) };
    });
}

export function contextBreakdown(
  contextMessage: FigureMessage | undefined,
  systemPrompt: string | undefined,
  messages: readonly FigureMessage[],
  partsOf: (id: string) => readonly FigurePart[] | undefined,
): Segment[] {
  const input = contextMessage?.tokens?.input ?? 0;
  if (!contextMessage || !input) return [];
  return splitInput(input, { system: systemPrompt?.length ?? 0, ...characterCounts(messages, partsOf) });
}
