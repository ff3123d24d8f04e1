import type { MessageInfo, MessagePart, SessionStatus } from "../message-part/types";
import { createSimpleContext } from "./helper";

/** A permission request of the agent server that waits for the user. */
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

/** A question of the agent server that waits for the user's answer. */
export interface QuestionRequest {
  id: string;
  sessionID: string;
  questions: QuestionInfo[];
  tool?: { messageID: string; callID: string };
}

/** What kit components read of the open folder's store (the application's store has more). */
export interface DataStore {
  message: Record<string, MessageInfo[]>;
  part: Record<string, MessagePart[]>;
  permission: Record<string, PermissionRequest[]>;
  question: Record<string, QuestionRequest[]>;
  session_status: Record<string, SessionStatus>;
}

export type PermissionResponse = "once" | "always" | "reject";

export interface DataProps<Store extends DataStore = DataStore> {
  data: Store;
  directory: string;
  onPermissionRespond: (input: {
    sessionID: string;
    permissionID: string;
    response: PermissionResponse;
  }) => Promise<unknown>;
  onQuestionReply: (input: { requestID: string; answers: string[][] }) => Promise<unknown>;
  onQuestionReject: (input: { requestID: string }) => Promise<unknown>;
  onNavigateToSession: (sessionID: string) => void;
}

/** The open folder as kit components see it: its store, its path and the answers they may send. */
export interface DataValue<Store extends DataStore = DataStore> {
  readonly store: Store;
  readonly directory: string;
  respondToPermission: DataProps["onPermissionRespond"];
  replyToQuestion: DataProps["onQuestionReply"];
  rejectQuestion: DataProps["onQuestionReject"];
  navigateToSession: (sessionID: string) => void;
}

// The application provides this context around each open folder; the kit only reads it.
export const { provider: DataProvider, use: useData } = createSimpleContext({
  name: "Data",
  init: (props: DataProps): DataValue => ({
    get store() {
      return props.data;
    },
    get directory() {
      return props.directory;
    },
    respondToPermission: (input) => props.onPermissionRespond(input),
    replyToQuestion: (input) => props.onQuestionReply(input),
    rejectQuestion: (input) => props.onQuestionReject(input),
    navigateToSession: (sessionID) => props.onNavigateToSession(sessionID),
  }),
});
