import { useNavigate } from "@solidjs/router";
import { useDialog } from "@velmor/ui/src/dialog";
import { getFilename, isolateText, WorktreeReadiness } from "@velmor/ui/src/helpers";
import { playSound, soundSrc } from "@velmor/ui/src/sounds";
import { showToast, toaster } from "@velmor/ui/src/toast";
import { Toast } from "@kobalte/core/toast";
import { Icon } from "@velmor/ui/src/icon";
import { createEffect, createSignal, on, onCleanup } from "solid-js";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import type { PermissionRequest, QuestionRequest } from "../context/global-sync/types";
import { usePermission } from "../context/permission/permission";
import { usePlatform } from "../context/platform";
import { useServer } from "../context/server/server";
import { useSettings } from "../context/settings/settings";
import { useLanguage } from "../i18n";
import type { PageServices } from "../layout/page-context";
import { base64Encode } from "../sdk/encode";
import { checkLinkedFolder, parseDeepLink, takeQueuedLinks } from "./deep-link";
import { DialogUpdateAvailable, showLoaded } from "../components/lazy-dialogs";

const updateInterval = 600_000;
const attentionWindow = 5_000;

declare global {
  interface Window {
    __FERNWICK__?: { deepLinks?: string[]; serverPassword?: string };
  }
}

/** The page layout's background duties: deep links, update checks and attention notices. */
export function startPageNotices(page: PageServices) {
  const server = useServer();
  const platform = usePlatform();
  const settings = useSettings();
  const language = useLanguage();
  const dialog = useDialog();
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const permission = usePermission();
  const navigate = useNavigate();

  // Deep links come from outside the app: each folder is checked on disk and opened in its clean
  // form, or refused with a message before any notice. Batches are handled in the order they came,
  // so the last link that opens decides the route; folders not yet confirmed wait in line.
  let linkWork = Promise.resolve();
  let mounted = true;
  onCleanup(() => (mounted = false));
  async function openLinkedFolder(path: string) {
    const checked = await checkLinkedFolder(path, platform.pathKind);
    if (!mounted) return;
    if ("directory" in checked) return page.openProject(checked.directory, true, true);
    showToast({
      variant: "error",
      title: language.t("deepLink.refused.title"),
      description: isolateText(language.t(`deepLink.refused.${checked.refused}`, { path: checked.path })),
    });
  }
  function handleDeepLinks(urls: readonly string[]) {
    if (!server.isLocal()) return;
    const folders = urls.map(parseDeepLink).filter((directory): directory is string => !!directory);
    for (const folder of folders) linkWork = linkWork.then(() => openLinkedFolder(folder)).catch(() => undefined);
  }
  const drainDeepLinks = () => {
    const urls = takeQueuedLinks(window.__FERNWICK__);
    if (urls.length > 0) handleDeepLinks(urls);
  };
  drainDeepLinks();
  // The desktop entry queues each batch before it announces it; what is handled here leaves the queue.
  const onDeepLink = () => drainDeepLinks();
  window.addEventListener("fernwick:deep-link", onDeepLink);
  onCleanup(() => window.removeEventListener("fernwick:deep-link", onDeepLink));

  // Updates.
  let offered = false;
  async function pollUpdate() {
    if (!platform.checkUpdate) return;
    const found = await platform.checkUpdate().catch(() => ({ updateAvailable: false as const }));
    if (!found.updateAvailable || offered) return;
    offered = true;
    await showLoaded(dialog, DialogUpdateAvailable, () => (
      <DialogUpdateAvailable
        version={found.version}
        body={found.body}
        onInstall={() => {
          dialog.close();
          void startUpdateDownload();
        }}
        onDismiss={() => {
          dialog.close();
          offered = false;
        }}
      />
    ));
  }

  async function startUpdateDownload() {
    offered = false;
    let total = 0;
    const progressText = (progress: number) =>
      language.t("toast.update.downloading.description", { progress: String(progress) });
    const [progress, setProgress] = createSignal(0);
    const progressToast = toaster.show((id) => (
      <Toast toastId={id} persistent data-component="toast" data-variant="default">
        <div data-slot="toast-icon">
          <Icon name="download" />
        </div>
        <div data-slot="toast-content">
          <Toast.Title data-slot="toast-title">{language.t("toast.update.downloading.title")}</Toast.Title>
          <Toast.Description data-slot="toast-description">{progressText(progress())}</Toast.Description>
        </div>
        <Toast.CloseButton data-slot="toast-close-button" aria-label={language.t("common.close")}>
          <Icon name="close" size="small" />
        </Toast.CloseButton>
      </Toast>
    ));
    const updateText = (value: number) => setProgress(value);
    try {
      await platform.update!((chunk, contentLength) => {
        total += chunk;
        updateText(contentLength > 0 ? Math.min(100, Math.round((total * 100) / contentLength)) : 0);
      });
      toaster.dismiss(progressToast);
      showToast({
        persistent: true,
        icon: "download",
        title: language.t("toast.update.installing.title"),
        description: isolateText(language.t("toast.update.installing.description")),
      });
      await platform.restart();
    } catch {
      toaster.dismiss(progressToast);
      showToast({
        variant: "error",
        title: language.t("toast.update.failed.title"),
        description: language.t("toast.update.failed.description"),
      });
      // The install stops the engine before it runs; when it failed after that, the app starts again
      // so that the window is not left without its engine.
      const healthy = await globalSDK.client.global
        .health()
        .then((result) => (result.data as { healthy?: boolean } | undefined)?.healthy === true)
        .catch(() => false);
      if (!healthy) setTimeout(() => void platform.restart().catch(() => undefined), 3_000);
    }
  }

  if (platform.checkUpdate && platform.update) {
    let timer: ReturnType<typeof setInterval> | undefined;
    createEffect(() => {
      if (!settings.ready()) return;
      if (settings.updates.startup()) {
        if (timer) return;
        void pollUpdate();
        timer = setInterval(() => void pollUpdate(), updateInterval);
      } else if (timer) {
        clearInterval(timer);
        timer = undefined;
      }
    });
    onCleanup(() => timer && clearInterval(timer));
  }

  // Attention notices for permission requests and questions.
  const notices = new Map<string, number>();
  const taken = new Map<string, number>();

  function attention(
    kind: "permission" | "question",
    directory: string,
    properties: PermissionRequest | QuestionRequest,
  ) {
    const sessionID = properties.sessionID;
    const [child] = globalSync.child(directory, { bootstrap: false });
    const session = child.session.find((item) => item.id === sessionID);
    const key = `${directory}:${sessionID}`;
    const now = Date.now();
    const last = taken.get(key);
    if (last !== undefined && now - last < attentionWindow) return;
    taken.set(key, now);
    const params = {
      sessionTitle: isolateText(session?.title || language.t("command.session.new")),
      projectName: isolateText(getFilename(directory)),
    };
    const title = language.t(`notification.${kind}.title`);
    const description = language.t(`notification.${kind}.description`, params);
    const href = `/${base64Encode(directory)}/session/${sessionID}`;
    if (kind === "permission") {
      playSound(soundSrc(settings.sounds.permissions()));
      if (settings.notifications.permissions()) void platform.notify(title, description, href);
    } else if (settings.notifications.agent()) {
      void platform.notify(title, description, href);
    }
    const routeId = page.sessionId();
    if (page.directory() === directory && routeId && (sessionID === routeId || session?.parentID === routeId)) return;
    const open = notices.get(key);
    if (open !== undefined) toaster.dismiss(open);
    const id = showToast({
      persistent: true,
      icon: kind === "permission" ? "checklist" : "bubble-5",
      title,
      description,
      actions: [
        { label: language.t("notification.action.goToSession"), onClick: () => navigate(href) },
        { label: language.t("common.dismiss") },
      ],
    });
    notices.set(key, id);
  }

  const unlisten = globalSDK.event.listen(({ name, details }) => {
    const event = details;
    const directory = name;
    switch (event.type) {
      case "worktree.ready":
        page.setBusy(directory, false);
        WorktreeReadiness.ready(directory);
        return;
      case "worktree.failed":
        page.setBusy(directory, false);
        WorktreeReadiness.failed(
          directory,
          (event.properties?.message as string | undefined) || language.t("common.requestFailed"),
        );
        return;
      case "permission.asked":
        if (permission.autoResponds(event.properties as PermissionRequest, directory)) return;
        return attention("permission", directory, event.properties as PermissionRequest);
      case "question.asked":
        return attention("question", directory, event.properties as QuestionRequest);
    }
  });
  onCleanup(() => unlisten?.());

  createEffect(
    on([page.directory, page.sessionId], ([directory, id]) => {
      if (!directory || !id) return;
      const [child] = globalSync.child(directory, { bootstrap: false });
      const keys = [id, ...child.session.filter((item) => item.parentID === id).map((item) => item.id)].map(
        (sid) => `${directory}:${sid}`,
      );
      for (const key of keys) {
        const open = notices.get(key);
        if (open !== undefined) toaster.dismiss(open);
        notices.delete(key);
        taken.delete(key);
      }
    }),
  );
}
