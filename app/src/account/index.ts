export { AuthGate, type AuthGateProps, type AuthShell, type LoginConfig } from "./auth-gate";
export { setOnlineFetch } from "./online-fetch";
export { fetchUnreadCount, fetchMessages, markMsgRead, markAllMsgRead } from "./message-centre";
export { UserProfileDialog } from "./user-profile-dialog";
export { createUnreadPoll } from "./unread-poll";
