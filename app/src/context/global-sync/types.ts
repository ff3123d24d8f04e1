// Records of the agent server as the store reads them; every other field is kept as received.
import type {
  FileDiff,
  Message,
  Part,
  PermissionRequest,
  ProviderList as EngineProviderList,
  QuestionRequest,
  Session,
  SessionStatus as EngineSessionStatus,
  Todo as EngineTodo,
} from "../../sdk/gen/types.gen";

export type { PermissionRequest, QuestionRequest };

export interface PathInfo {
  state: string;
  config: string;
  worktree: string;
  directory: string;
  home: string;
}

export interface ProjectInfo {
  id: string;
  worktree: string;
  icon?: { url?: string; override?: string; color?: string };
  time?: { created?: number; updated?: number };
  [field: string]: unknown;
}

export type SessionInfo = Session;

export type MessageInfo = Message;

export type MessagePart = Part;

export type Todo = EngineTodo;

export type DiffEntry = FileDiff;

export type SessionStatus = EngineSessionStatus;

export type ProviderList = EngineProviderList;

export interface VcsInfo {
  branch?: string;
  [field: string]: unknown;
}

export interface ProjectMeta {
  name?: string;
  icon?: { override?: string; color?: string };
  commands?: { start?: string; [name: string]: string | undefined };
}

export type DirectoryStatus = "loading" | "partial" | "complete";

export interface DirectoryState {
  project: string;
  projectMeta: ProjectMeta | undefined;
  icon: string | undefined;
  provider: ProviderList;
  config: Record<string, any>;
  path: PathInfo;
  status: DirectoryStatus;
  agent: Array<Record<string, any>>;
  command: Array<Record<string, any>>;
  session: SessionInfo[];
  sessionTotal: number;
  session_status: Record<string, SessionStatus>;
  session_diff: Record<string, DiffEntry[]>;
  todo: Record<string, Todo[]>;
  permission: Record<string, PermissionRequest[]>;
  question: Record<string, QuestionRequest[]>;
  mcp: Record<string, any>;
  lsp: Array<Record<string, any>>;
  vcs: VcsInfo | undefined;
  limit: number;
  message: Record<string, MessageInfo[]>;
  part: Record<string, MessagePart[]>;
}

export interface GlobalSyncState {
  ready: boolean;
  path: PathInfo;
  project: ProjectInfo[];
  provider: ProviderList;
  provider_auth: Record<string, Array<{ type: string; label: string }>>;
  config: Record<string, any>;
  reload: "pending" | "complete" | undefined;
}

export const emptyPath = (): PathInfo => ({ state: "", config: "", worktree: "", directory: "", home: "" });
export const emptyProviders = (): ProviderList => ({ all: [], connected: [], default: {} });

export function emptyDirectoryState(): DirectoryState {
  return {
    project: "",
    projectMeta: undefined,
    icon: undefined,
    provider: emptyProviders(),
    config: {},
    path: emptyPath(),
    status: "loading",
    agent: [],
    command: [],
    session: [],
    sessionTotal: 0,
    session_status: {},
    session_diff: {},
    todo: {},
    permission: {},
    question: {},
    mcp: {},
    lsp: [],
    vcs: undefined,
    limit: 5,
    message: {},
    part: {},
  };
}
