// What the page keeps between runs: the last session of each folder and the workspaces' order,
// names and expansion.

export interface PageRecord {
  lastSession: Record<string, string>;
  activeWorkspace?: string;
  workspaceOrder: Record<string, string[]>;
  workspaceName: Record<string, string>;
  workspaceBranchName: Record<string, Record<string, string>>;
  workspaceExpanded: Record<string, boolean>;
}
