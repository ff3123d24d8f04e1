export type ToolStatus = "pending" | "running" | "completed" | "error";

/** What the tool part renderer hands to each tool's renderer. */
export interface ToolProps {
  tool: string;
  input: Record<string, any>;
  metadata: Record<string, any>;
  output?: string;
  status?: ToolStatus | (string & {});
  hideDetails?: boolean;
  forceOpen?: boolean;
  locked?: boolean;
  defaultOpen?: boolean;
}
