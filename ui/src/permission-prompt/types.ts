// Requests of the agent server that wait for the user, as the session view reads them.

export type {
  PermissionRequest,
  PermissionResponse,
  QuestionInfo,
  QuestionOption,
  QuestionRequest,
} from "../context/data";
