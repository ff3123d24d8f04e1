import { createSimpleContext } from "@velmor/ui/src/context/helper";
import type { DirectoryState } from "../global-sync/types";

export interface DataProps {
  data: DirectoryState;
  directory: string;
  onPermissionRespond: (input: { sessionID: string; permissionID: string; response: "once" | "always" | "reject" }) => Promise<unknown>;
  onQuestionReply: (input: { requestID: string; answers: string[][] }) => Promise<unknown>;
  onQuestionReject: (input: { requestID: string }) => Promise<unknown>;
  onNavigateToSession: (sessionID: string) => void;
}

export const { provider: DataProvider, use: useData } = createSimpleContext({
  name: "Data",
  init: (props: DataProps) => ({
    get store() {
      return props.data;
    },
    get directory() {
      return props.directory;
    },
    respondToPermission: (input: Parameters<DataProps["onPermissionRespond"]>[0]) => props.onPermissionRespond(input),
    replyToQuestion: (input: Parameters<DataProps["onQuestionReply"]>[0]) => props.onQuestionReply(input),
    rejectQuestion: (input: Parameters<DataProps["onQuestionReject"]>[0]) => props.onQuestionReject(input),
    navigateToSession: (sessionID: string) => props.onNavigateToSession(sessionID),
  }),
});
