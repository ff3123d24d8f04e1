// Requests of the agent server that wait for the user, as the session view reads them.

export type { PermissionResponse } from "../context/data";

export interface PermissionRequest {
  id: string;
  sessionID: string;
  permission: string;
  patterns?: string[];
  metadata?: Record<string, any>;
  tool?: { messageID: string; callID: string };
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface QuestionInfo {
  header?: string;
  question: string;
  options?: QuestionOption[];
  multiple?: boolean;
}

export interface QuestionRequest {
  id: string;
  sessionID: string;
  questions: QuestionInfo[];
  tool?: { messageID: string; callID: string };
}
