import { useNavigate } from "@solidjs/router";
import { WorktreeReadiness } from "@velmor/ui/src/helpers";
import { showToast, toaster } from "@velmor/ui/src/toast";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { useLayout, type LocalProject } from "../context/layout/layout";
import { useLanguage } from "../i18n";
import type { PageServices } from "../layout/page-context";
import { workspaceKey } from "../layout/page-rules";
import { base64Encode } from "../sdk/encode";
import { errorMessage } from "../sidebar/session-ops";
import { orderAfterCreate, workspaceLabel } from "./workspace-rules";

/** Creating, renaming, resetting and deleting the workspaces (git worktrees) of a project. */
export function createWorkspaceOps(page: PageServices) {
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const layout = useLayout();
  const language = useLanguage();
  const navigate = useNavigate();
  const failure = (error: unknown) => errorMessage(error, language.t("common.requestFailed"));

  async function createWorkspace(project: LocalProject) {
    let created: string | undefined;
    try {
      const result = await globalSDK.client.worktree.create({ directory: project.worktree });
      created = (result.data as { directory?: string } | undefined)?.directory;
    } catch (error) {
      showToast({ variant: "error", title: language.t("workspace.create.failed.title"), description: failure(error) });
      return;
    }
    if (!created) return;
    page.setBusy(created, true);
    WorktreeReadiness.pending(created);
    page.setPage("workspaceExpanded", workspaceKey(created), true);
    if (workspaceKey(created) !== created) page.setPage("workspaceExpanded", created, true);
    page.setPage(
      "workspaceOrder",
      project.worktree,
      orderAfterCreate(project.worktree, created, page.page.workspaceOrder?.[project.worktree]),
    );
    // The new workspace belongs to the project it was made from: known now, so the sidebar keeps the
    // project's panel while the workspace's own reads are on their way.
    const [, setChild] = globalSync.child(created);
    if (project.id) setChild("project", project.id);
    navigate(`/${base64Encode(created)}/session`);
    layout.mobileSidebar.hide();
  }

  async function deleteWorkspace(root: string, directory: string) {
    if (directory === root) return;
    page.setBusy(directory, true);
    try {
      await globalSDK.client.worktree.remove({ directory: root, worktreeRemoveInput: { directory } });
    } catch (error) {
      showToast({ variant: "error", title: language.t("workspace.delete.failed.title"), description: failure(error) });
      page.setBusy(directory, false);
      return;
    }
    page.setBusy(directory, false);
    layout.projects.close(directory);
    layout.projects.open(root);
    if (page.directory() === directory) page.navigateToProject(root);
  }

  async function resetWorkspace(root: string, directory: string) {
    if (directory === root) return;
    page.setBusy(directory, true);
    const progress = showToast({
      persistent: true,
      title: language.t("workspace.resetting.title"),
      description: language.t("workspace.resetting.description"),
    });
    const listed = await globalSDK.client.session
      .list({ directory })
      .then((result) => (result.data ?? []) as Array<{ id: string; time?: { archived?: number } }>)
      .catch(() => []);
    try {
      await globalSDK.client.worktree.reset({ directory: root, worktreeResetInput: { directory } });
    } catch (error) {
      showToast({ variant: "error", title: language.t("workspace.reset.failed.title"), description: failure(error) });
      page.setBusy(directory, false);
      toaster.dismiss(progress);
      return;
    }
    const now = Date.now();
    await Promise.all(
      listed
        .filter((session) => !session.time?.archived)
        .map((session) =>
          globalSDK.client.session
            .update({ directory, sessionID: session.id, time: { archived: now } })
            .catch(() => undefined),
        ),
    );
    await globalSDK.client.instance.dispose({ directory }).catch(() => undefined);
    page.setBusy(directory, false);
    toaster.dismiss(progress);
    showToast({
      title: language.t("workspace.reset.success.title"),
      description: language.t("workspace.reset.success.description"),
      actions: [
        {
          label: language.t("command.session.new"),
          onClick: () => {
            navigate(`/${base64Encode(directory)}/session`);
            layout.mobileSidebar.hide();
          },
        },
        { label: language.t("common.dismiss") },
      ],
    });
  }

  function renameWorkspace(directory: string, name: string, projectId?: string, branch?: string) {
    if (workspaceLabel(page.page, directory, branch, projectId) === name) return;
    page.setPage("workspaceName", workspaceKey(directory), name);
    if (projectId && branch)
      page.setPage("workspaceBranchName", projectId, (current) => ({ ...(current ?? {}), [branch]: name }));
  }

  return { createWorkspace, deleteWorkspace, resetWorkspace, renameWorkspace };
}

export type WorkspaceOps = ReturnType<typeof createWorkspaceOps>;
