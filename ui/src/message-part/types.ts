// Message, part and tool-state records as the conversation reads them. The store keeps them as the
// agent server sends them, so every field may be missing on an older or partial record.

export interface DiffEntry {
  file: string;
  before: string;
  after: string;
  additions: number;
  deletions: number;
  /** The file's absolute path, in a write or edit tool's metadata. */
  path?: string;
}

interface MessageBase {
  id: string;
  sessionID: string;
  time: { created: number; completed?: number };
}

export interface UserMessage extends MessageBase {
  role: "user";
  summary?: { title?: string; diffs?: DiffEntry[] };
  system?: string;
  agent?: string;
  model?: { providerID: string; modelID: string };
}

export interface MessageError {
  name?: string;
  data?: { message?: string; [field: string]: unknown };
}

export interface AssistantMessage extends MessageBase {
  role: "assistant";
  parentID: string;
  error?: MessageError;
  cost?: number;
  tokens?: { input: number; output: number; reasoning: number; cache: { read: number; write: number } };
  providerID?: string;
  modelID?: string;
}

export type MessageInfo = UserMessage | AssistantMessage;

interface PartBase {
  id: string;
  sessionID: string;
  messageID: string;
}

export interface TextPart extends PartBase {
  type: "text";
  text: string;
  synthetic?: boolean;
}

export interface ReasoningPart extends PartBase {
  type: "reasoning";
  text: string;
}

export interface FilePart extends PartBase {
  type: "file";
  mime: string;
  url?: string;
  filename?: string;
  source?: { text?: { value: string; start?: number; end?: number }; path?: string; type?: string };
}

export interface AgentPart extends PartBase {
  type: "agent";
  name?: string;
  source?: { value: string; start?: number; end?: number };
}

export interface ToolState {
  status: "pending" | "running" | "completed" | "error";
  input: Record<string, any>;
  output?: string;
  error?: string;
  metadata?: Record<string, any>;
  title?: string;
  raw?: string;
  time?: { start?: number; end?: number };
}

export interface ToolPart extends PartBase {
  type: "tool";
  callID: string;
  tool: string;
  state: ToolState;
}

/** Parts of other types (step markers, snapshots, patches) stay in the store but render nothing. */
export interface OtherPart extends PartBase {
  type: Exclude<string, "text" | "reasoning" | "file" | "agent" | "tool">;
  [field: string]: unknown;
}

export type MessagePart = TextPart | ReasoningPart | FilePart | AgentPart | ToolPart | OtherPart;

export interface Diagnostic {
  severity?: number;
  range: { start: { line: number; character: number }; end?: { line: number; character: number } };
  message: string;
}

export interface SessionStatus {
  type: "idle" | "busy" | "retry" | string;
  attempt?: number;
  message?: string;
  next?: number;
}

/** A pending permission or question request; `tool` names the tool call it belongs to, when any. */
export interface SessionRequest {
  id: string;
  sessionID: string;
  tool?: { messageID: string; callID: string };
}

export const isTextPart = (part: MessagePart | undefined): part is TextPart => part?.type === "text";
export const isReasoningPart = (part: MessagePart | undefined): part is ReasoningPart => part?.type === "reasoning";
export const isToolPart = (part: MessagePart | undefined): part is ToolPart => part?.type === "tool";
export const isFilePart = (part: MessagePart | undefined): part is FilePart => part?.type === "file";
export const isAgentPart = (part: MessagePart | undefined): part is AgentPart => part?.type === "agent";

/** An image or a PDF that the user attached, shown as a tile rather than as a mention. */
export function isAttachment(part: MessagePart): boolean {
  return (
    isFilePart(part) &&
    typeof part.mime === "string" &&
    (part.mime.startsWith("image/") || part.mime === "application/pdf")
  );
}
