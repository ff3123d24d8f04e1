// Opening and closing projects: a folder the user has not yet trusted waits for the safety notice
// first; choosing folders through the system's picker or the app's own; moving to a project or session.
import { useNavigate } from "@solidjs/router";
import { useDialog } from "@velmor/ui/src/dialog";
import { createSignal, untrack } from "solid-js";
import { DialogSelectDirectory, showLoaded } from "../components/lazy-dialogs";
import { useLayout } from "../context/layout/layout";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { useLanguage } from "../i18n";
import { base64Encode } from "../sdk/encode";
import { addConfirmed, projectPath, readConfirmed } from "./page-rules";
import type { PageRecord } from "./page-record";

export interface PendingOpen {
  directory: string;
  navigate: boolean;
  list?: string[];
  external?: boolean;
}

export function createProjectOpening(page: PageRecord) {
  const navigate = useNavigate();
  const server = useServer();
  const layout = useLayout();
  const platform = usePlatform();
  const language = useLanguage();
  const dialog = useDialog();

  // Folders waiting for the safety notice. A request from inside the app replaces what waits; folders
  // that arrive by deep link queue up, so none of them is lost, and may be declined.
  const [pendingQueue, setPendingQueue] = createSignal<PendingOpen[]>([]);
  const pending = () => pendingQueue()[0];
  const setPending = (request: PendingOpen | undefined) => setPendingQueue(request ? [request] : []);

  function navigateToProject(dir: string) {
    if (!dir) return;
    server.projects.touch(dir);
    navigate(projectPath(base64Encode(dir), page.lastSession?.[dir]));
    layout.mobileSidebar.hide();
  }

  function navigateToSession(session: { id: string; directory: string }) {
    navigate(`/${base64Encode(session.directory)}/session/${session.id}`);
    layout.mobileSidebar.hide();
  }

  function openProject(dir: string, shouldNavigate = true, external = false) {
    if (!readConfirmed().has(dir)) {
      const request = { directory: dir, navigate: shouldNavigate, external };
      if (external) setPendingQueue((queue) => [...queue.filter((item) => item.directory !== dir), request]);
      else setPending(request);
      return;
    }
    layout.projects.open(dir);
    if (shouldNavigate) navigateToProject(dir);
  }

  function resolveChoice(choice: string | string[] | null | undefined) {
    if (!choice) return;
    if (Array.isArray(choice)) {
      if (choice.length === 0) return;
      const confirmed = readConfirmed();
      if (choice.some((dir) => !confirmed.has(dir))) {
        setPending({ directory: choice[0], navigate: true, list: choice });
        return;
      }
      for (const dir of choice) layout.projects.open(dir);
      navigateToProject(choice[0]);
      return;
    }
    openProject(choice);
  }

  async function chooseProject() {
    if (platform.openDirectoryPickerDialog && server.isLocal()) {
      const choice = await platform
        .openDirectoryPickerDialog({ title: language.t("command.project.open"), multiple: true })
        .catch(() => null);
      return resolveChoice(choice);
    }
    await showLoaded(dialog, DialogSelectDirectory, () => (
      <DialogSelectDirectory multiple onSelect={(choice) => resolveChoice(choice)} />
    ));
  }

  function closeProject(root: string) {
    const list = layout.projects.list();
    const index = list.findIndex((project) => project.worktree === root);
    const next = index >= 0 ? list[index + 1] : undefined;
    layout.projects.close(root);
    if (next) navigateToProject(next.worktree);
    else navigate("/");
  }

  function declineSafety() {
    setPendingQueue((queue) => queue.slice(1));
  }

  function confirmSafetyAndOpen() {
    const request = untrack(pending);
    if (!request) return;
    setPendingQueue((queue) => queue.slice(1));
    if (request.list) {
      addConfirmed(request.list);
      for (const dir of request.list) layout.projects.open(dir);
      navigateToProject(request.list[0]);
      return;
    }
    addConfirmed([request.directory]);
    layout.projects.open(request.directory);
    if (request.navigate) navigateToProject(request.directory);
  }

  return {
    pending,
    navigateToProject,
    navigateToSession,
    openProject,
    chooseProject,
    closeProject,
    confirmSafetyAndOpen,
    declineSafety,
  };
}
