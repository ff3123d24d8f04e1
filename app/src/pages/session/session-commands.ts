// The commands of the session page, with their key bindings and slash names. They are live while
// the page is mounted.
import { useNavigate, useParams } from "@solidjs/router";
import { showToast } from "@velmor/ui/src/toast";
import type { Accessor } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import { useCommand, type CommandOption } from "../../command/command";
import { useFile } from "../../context/file/file";
import { useLayout } from "../../context/layout/layout";
import { useLocal } from "../../context/local";
import { usePermission } from "../../context/permission/permission";
import { usePrompt } from "../../context/prompt/prompt";
import { useSDK } from "../../context/sdk/sdk";
import { useSync } from "../../context/sync/sync";
import { useTerminal } from "../../context/terminal/terminal";
import { useLanguage } from "../../i18n";
import { extractPromptFromParts } from "./extract-prompt";
import { lastBefore, redoStep, undoTarget } from "./revert";
import { toggleReview } from "./review-toggle";
import type { PageState, SessionModel } from "./session-model";

/** Dialogs other parts of the page provide; a command whose dialog is missing is shown disabled. */
export interface SessionDialogs {
  selectFile?: () => void;
  selectModel?: () => void;
  selectMcp?: () => void;
  fork?: () => void;
}

export interface SessionCommandOptions {
  sessionId: Accessor<string | undefined>;
  model: SessionModel;
  state: PageState;
  setState: SetStoreFunction<PageState>;
  pageKey: Accessor<string>;
  navigateByOffset: (offset: number) => void;
  setActiveMessage: (id: string | undefined) => void;
  /** Adds the active file tab's selected lines to the prompt context (the side panel's version, with its preview). */
  addSelectionToContext?: () => void;
  dialogs: SessionDialogs;
}

const messageOf = (error: unknown) =>
  (error as { data?: { message?: string } })?.data?.message ??
  (error instanceof Error ? error.message : String(error ?? ""));

export function registerSessionCommands(options: SessionCommandOptions) {
  const command = useCommand();
  const language = useLanguage();
  const navigate = useNavigate();
  const params = useParams<{ dir: string; id?: string }>();
  const layout = useLayout();
  const file = useFile();
  const local = useLocal();
  const permission = usePermission();
  const prompt = usePrompt();
  const sdk = useSDK();
  const sync = useSync();
  const terminal = useTerminal();
  const { model, setState, sessionId } = options;
  const t = language.t;

  const view = () => layout.view(options.pageKey);
  const tabs = () => layout.tabs(options.pageKey);
  const allUserIds = () => model.userMessages().map((message) => message.id);

  function selectedFile() {
    const active = tabs().active();
    const path = active ? file.pathFromTab(active) : undefined;
    const range = path ? file.selectedLines(path) : undefined;
    return path && range ? { path, range } : undefined;
  }

  function addSelection() {
    if (options.addSelectionToContext) return options.addSelectionToContext();
    const selected = selectedFile();
    if (!selected) return;
    const start = Math.min(selected.range.start, selected.range.end);
    const end = Math.max(selected.range.start, selected.range.end);
    prompt.context.add({
      type: "file",
      path: selected.path,
      selection: { startLine: start, endLine: end, startChar: 0, endChar: 0 },
    });
  }

  async function undo() {
    const id = sessionId();
    if (!id) return;
    if (model.working()) await sdk.client.session.abort({ sessionID: id }).catch(() => undefined);
    const ids = allUserIds();
    const target = undoTarget(ids, model.revertId());
    if (!target) return;
    try {
      await sdk.client.session.revert({ sessionID: id, messageID: target });
    } catch {
      return;
    }
    const parts = sync.data.part[target];
    if (parts)
      prompt.set(
        extractPromptFromParts(parts as never, { directory: sdk.directory, attachmentName: t("common.attachment") }),
      );
    options.setActiveMessage(lastBefore(ids, target));
  }

  async function redo() {
    const id = sessionId();
    const step = redoStep(allUserIds(), model.revertId());
    if (!id || !step) return;
    try {
      if (step.kind === "unrevert") {
        await sdk.client.session.unrevert({ sessionID: id });
        prompt.reset();
      } else {
        await sdk.client.session.revert({ sessionID: id, messageID: step.target });
      }
    } catch {
      return;
    }
    options.setActiveMessage(step.active);
  }

  async function compact() {
    const id = sessionId();
    const current = local.model.current();
    if (!id) return;
    if (!current) {
      showToast({ title: t("toast.model.none.title"), description: t("toast.model.none.description") });
      return;
    }
    await sdk.client.session
      .summarize({ sessionID: id, modelID: current.id, providerID: current.provider.id })
      .catch(() => undefined);
  }

  async function share() {
    const id = sessionId();
    if (!id) return;
    let url: string | undefined;
    try {
      const result = await sdk.client.session.share({ sessionID: id });
      url = (result.data as { share?: { url?: string } } | undefined)?.share?.url;
    } catch (error) {
      showToast({
        variant: "error",
        title: t("toast.session.share.failed.title"),
        description: messageOf(error) || t("toast.session.share.failed.description"),
      });
      return;
    }
    if (url) {
      await navigator.clipboard
        ?.writeText(url)
        .catch(() => showToast({ variant: "error", title: t("toast.session.share.copyFailed.title") }));
    }
    showToast({
      variant: "success",
      title: t("toast.session.share.success.title"),
      description: t("toast.session.share.success.description"),
    });
  }

  async function unshare() {
    const id = sessionId();
    if (!id) return;
    try {
      await sdk.client.session.unshare({ sessionID: id });
      showToast({
        variant: "success",
        title: t("toast.session.unshare.success.title"),
        description: t("toast.session.unshare.success.description"),
      });
    } catch (error) {
      showToast({
        variant: "error",
        title: t("toast.session.unshare.failed.title"),
        description: messageOf(error) || t("toast.session.unshare.failed.description"),
      });
    }
  }

  const entry = (
    id: string,
    category: string,
    rest: Omit<CommandOption, "id" | "title" | "description" | "category">,
    title = `command.${id}`,
  ): CommandOption => ({
    id,
    title: t(title),
    description: t(`${title}.description`),
    category: t(`command.category.${category}`),
    ...rest,
  });

  function showOrHideReview() {
    const next = toggleReview({ opened: layout.fileTree.opened(), tab: layout.fileTree.tab() }, model.hasChanges());
    if (next.tab !== layout.fileTree.tab()) layout.fileTree.setTab(next.tab);
    if (next.opened !== layout.fileTree.opened()) layout.fileTree.toggle();
  }

  command.register(() => {
    const noSession = !sessionId();
    const noMessages = noSession || model.visibleUserMessages().length === 0;
    const autoAccepting = !noSession && permission.isAutoAccepting(sessionId()!, sdk.directory);
    const list: CommandOption[] = [
      entry("session.new", "session", {
        keybind: "mod+shift+s",
        slash: "new",
        onSelect: () => navigate(`/${params.dir}/session`),
      }),
      entry("file.open", "file", {
        keybind: "mod+p",
        slash: "open",
        disabled: !options.dialogs.selectFile,
        onSelect: () => options.dialogs.selectFile?.(),
      }),
      entry("context.addSelection", "context", {
        keybind: "mod+shift+l",
        disabled: !selectedFile(),
        onSelect: addSelection,
      }),
      {
        ...entry("terminal.toggle", "view", {
          keybind: "ctrl+`",
          slash: "terminal",
          onSelect: () => view().terminal.toggle(),
        }),
        description: "",
      },
      { ...entry("review.toggle", "view", { keybind: "mod+shift+r", onSelect: showOrHideReview }), description: "" },
      entry("terminal.new", "terminal", {
        keybind: "ctrl+alt+t",
        onSelect: () => {
          if (terminal.all().length > 0) void terminal.new();
          view().terminal.open();
        },
      }),
      entry("steps.toggle", "view", {
        keybind: "mod+e",
        slash: "steps",
        disabled: noSession,
        onSelect: () => {
          const active = model.activeMessage();
          if (active) setState("expanded", active.id, (value) => !value);
        },
      }),
      entry("message.previous", "session", {
        keybind: "mod+arrowup",
        disabled: noSession,
        onSelect: () => options.navigateByOffset(-1),
      }),
      entry("message.next", "session", {
        keybind: "mod+arrowdown",
        disabled: noSession,
        onSelect: () => options.navigateByOffset(1),
      }),
      entry("model.choose", "model", {
        keybind: "mod+'",
        slash: "model",
        disabled: !options.dialogs.selectModel,
        onSelect: () => options.dialogs.selectModel?.(),
      }),
      entry("mcp.toggle", "mcp", {
        keybind: "mod+;",
        slash: "mcp",
        disabled: !options.dialogs.selectMcp,
        onSelect: () => options.dialogs.selectMcp?.(),
      }),
      entry("agent.cycle", "agent", { keybind: "mod+.", slash: "agent", onSelect: () => local.agent.move(1) }),
      entry("agent.cycle.reverse", "agent", { keybind: "shift+mod+.", onSelect: () => local.agent.move(-1) }),
      entry("model.variant.cycle", "model", { keybind: "shift+mod+d", onSelect: () => local.model.variant.cycle() }),
      entry(
        "permissions.autoaccept",
        "permissions",
        {
          keybind: "mod+shift+a",
          disabled: noSession || !permission.permissionsEnabled(),
          onSelect: () => {
            const id = sessionId();
            if (!id) return;
            permission.toggleAutoAccept(id, sdk.directory);
            const on = permission.isAutoAccepting(id, sdk.directory);
            const key = on ? "toast.permissions.autoaccept.on" : "toast.permissions.autoaccept.off";
            showToast({ title: t(`${key}.title`), description: t(`${key}.description`) });
          },
        },
        autoAccepting ? "command.permissions.autoaccept.disable" : "command.permissions.autoaccept.enable",
      ),
      entry("session.undo", "session", { slash: "undo", disabled: noMessages, onSelect: () => void undo() }),
      entry("session.redo", "session", {
        slash: "redo",
        disabled: noSession || !model.revertId(),
        onSelect: () => void redo(),
      }),
      entry("session.compact", "session", { slash: "compact", disabled: noMessages, onSelect: () => void compact() }),
      entry("session.fork", "session", {
        slash: "fork",
        disabled: noMessages || !options.dialogs.fork,
        onSelect: () => options.dialogs.fork?.(),
      }),
    ];
    if (sync.data.config?.share !== "disabled") {
      const shared = !!model.session()?.share?.url;
      list.push(
        entry("session.share", "session", {
          slash: "share",
          disabled: noSession || shared,
          onSelect: () => void share(),
        }),
        entry("session.unshare", "session", {
          slash: "unshare",
          disabled: noSession || !shared,
          onSelect: () => void unshare(),
        }),
      );
    }
    return list;
  });
}
