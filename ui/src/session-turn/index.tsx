// One turn of the conversation and the pieces the session page may reuse.
export { SessionTurn, type SessionTurnProps } from "./session-turn";
export { AssistantMessageItem, stepParts, type AssistantMessageItemProps } from "./assistant-message-item";
export { createPacedStatus, statusIntervalMs } from "./paced-status";
export {
  answeredQuestionParts,
  computeStatusFromPart,
  findUserMessage,
  lastUserMessageID,
  responsePart,
  statusPart,
  turnAssistantMessages,
  turnError,
  turnSummaryMarkdown,
} from "./derive";
