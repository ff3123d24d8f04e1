// A message the sidebar hands over to a session's page ("<session id>|<message id>" in session
// storage): the page opens it and scrolls to it. The sidebar writes it without the page's code.
export const pendingMessageKey = "fernwick.pendingMessage";
