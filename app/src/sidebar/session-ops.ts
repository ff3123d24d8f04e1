import { useNavigate, useParams } from "@solidjs/router";
import { showToast } from "@velmor/ui/src/toast";
import { batch, createSignal } from "solid-js";
import { produce } from "solid-js/store";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import type { SessionInfo } from "../context/global-sync/types";
import { useLanguage } from "../i18n";
import { Binary } from "../sdk/binary";

export interface SessionRef {
  id: string;
  directory: string;
  title?: string;
  parentID?: string;
}

/** The text of a failed request: the server's message, the exception's, or a general one. */
export function errorMessage(error: unknown, fallback: string): string {
  const data = (error as { data?: { message?: unknown } } | undefined)?.data;
  if (data && typeof data.message === "string" && data.message) return data.message;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

/** The ids of a session and all its descendants. */
export function withDescendants(sessions: readonly { id: string; parentID?: string }[], id: string): Set<string> {
  const result = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const session of sessions) {
      if (session.parentID && result.has(session.parentID) && !result.has(session.id)) {
        result.add(session.id);
        grew = true;
      }
    }
  }
  return result;
}

/** The session that takes the place of one that goes: the next one, else the one before. */
export function successorOf<T extends { id: string }>(list: readonly T[], id: string): T | undefined {
  const index = list.findIndex((session) => session.id === id);
  if (index < 0) return undefined;
  return list[index + 1] ?? list[index - 1];
}

/** Renaming, archiving and deleting sessions, and the one inline editor of the sidebar. */
export function createSessionOps() {
  const globalSync = useGlobalSync();
  const globalSDK = useGlobalSDK();
  const language = useLanguage();
  const navigate = useNavigate();
  const params = useParams<{ dir?: string; id?: string }>();
  const [editor, setEditor] = createSignal({ active: "", value: "" });

  const failed = (error: unknown) =>
    showToast({
      variant: "error",
      title: language.t("common.requestFailed"),
      description: errorMessage(error, language.t("common.requestFailed")),
    });

  function moveRoute(id: string, successor: { id: string } | undefined) {
    if (params.id !== id || !params.dir) return;
    navigate(successor ? `/${params.dir}/session/${successor.id}` : `/${params.dir}/session`);
  }

  async function renameSession(session: SessionRef, title: string) {
    if (title === session.title) return;
    await globalSDK.client.session.update({ directory: session.directory, sessionID: session.id, title }).catch(failed);
  }

  async function archiveSession(session: SessionRef) {
    const [child, setChild] = globalSync.child(session.directory, { bootstrap: false });
    const successor = successorOf(child.session, session.id);
    try {
      await globalSDK.client.session.update({
        directory: session.directory,
        sessionID: session.id,
        time: { archived: Date.now() },
      });
    } catch (error) {
      failed(error);
      return;
    }
    setChild(
      "session",
      produce((list: SessionInfo[]) => {
        const found = Binary.search(list, session.id, (item) => item.id);
        if (found.found) list.splice(found.index, 1);
      }),
    );
    moveRoute(session.id, successor);
  }

  async function deleteSession(session: SessionRef): Promise<boolean> {
    const [child, setChild] = globalSync.child(session.directory, { bootstrap: false });
    const roots = child.session.filter((item) => !item.parentID && !item.time?.archived);
    const successor = successorOf(roots, session.id);
    try {
      await globalSDK.client.session.delete({ directory: session.directory, sessionID: session.id });
    } catch (error) {
      showToast({
        variant: "error",
        title: language.t("session.delete.failed.title"),
        description: errorMessage(error, language.t("common.requestFailed")),
      });
      return false;
    }
    const gone = withDescendants(child.session, session.id);
    batch(() => setChild("session", (list) => list.filter((item) => !gone.has(item.id))));
    moveRoute(session.id, successor);
    return true;
  }

  const openEditor = (id: string, value: string) => id && setEditor({ active: id, value });
  const closeEditor = () => setEditor({ active: "", value: "" });
  function saveEditor(onSave: (value: string) => void) {
    const value = editor().value.trim();
    closeEditor();
    if (value) onSave(value);
  }
  function editorKeyDown(event: KeyboardEvent, onSave: (value: string) => void) {
    if (event.key === "Enter") {
      event.preventDefault();
      saveEditor(onSave);
    } else if (event.key === "Escape") {
      event.preventDefault();
      closeEditor();
    }
  }

  return {
    renameSession,
    archiveSession,
    deleteSession,
    editor,
    setEditorValue: (value: string) => setEditor((current) => ({ ...current, value })),
    openEditor,
    closeEditor,
    saveEditor,
    editorKeyDown,
  };
}
