// The road of one prompt to the agent server: shell line, server command or ordinary prompt, a new
// session created first when needed, the user's message shown at once and withdrawn when the engine
// refused it or never got it.
import { produce, type SetStoreFunction } from "solid-js/store";
import type { DirectoryState, MessageInfo, MessagePart } from "../../context/global-sync/types";
import type { ContextItem, PromptPart, StoredContextItem } from "../../context/prompt/prompt";
import { Binary } from "../../sdk/binary";
import { byId } from "../../context/global-sync/trim";
import { askEngine } from "../../utils/ask-engine";
import { failureText } from "../../utils/failure";
import { promptText } from "./editor-dom";
import type { PromptMode } from "./history";
import { commandArguments, findCommand } from "./queries";
import { buildPromptParts, imageParts, type IdMaker, type ModelRef } from "./request";

/** The few client operations a submission uses; each rejects with the server's error object. */
export interface SubmitClient {
  session: {
    create(input?: Record<string, unknown>): Promise<{ data?: unknown }>;
    prompt(input: Record<string, unknown>): Promise<unknown>;
    command(input: Record<string, unknown>): Promise<unknown>;
    shell(input: Record<string, unknown>): Promise<unknown>;
    abort(input: { sessionID: string }): Promise<unknown>;
    message(input: { sessionID: string; messageID: string }): Promise<unknown>;
  };
}

export interface WorktreeGate {
  get(directory: string): { status: string } | undefined;
  wait(directory: string): Promise<{ status: "ready" } | { status: "failed"; message: string }>;
}

export interface SubmitDeps {
  prompt: {
    current(): readonly PromptPart[];
    reset(): void;
    context: { items(): readonly StoredContextItem[]; add(item: ContextItem): void; remove(key: string): void };
  };
  local: { agent(): string | undefined; model(): ModelRef | undefined; variant(): string | undefined };
  sdk: { directory: string; client: SubmitClient };
  sessionID(): string | undefined;
  working(sessionID: string): boolean;
  hasCommand(name: string): boolean;
  /** The store setter of a folder (the page's own folder or another one through the global store). */
  storeOf(directory: string): SetStoreFunction<DirectoryState>;
  clientFor(directory: string): SubmitClient;
  newSessionWorktree(): string | undefined;
  navigateToSession(directory: string, sessionID: string): void;
  history: { add(mode: PromptMode, prompt: readonly PromptPart[]): void };
  editor: {
    mode(): PromptMode;
    /** Normal mode, popover closed. */
    cleared(): void;
    restore(parts: readonly PromptPart[], mode: PromptMode): void;
  };
  onSubmit?(): void;
  /** `details` holds technical text (a connection error) that the toast keeps out of its sentence. */
  toast(input: { title: string; description?: string; details?: string }): void;
  t(key: string): string;
  makeId: IdMaker;
  worktree: WorktreeGate;
  setCreating?(value: boolean): void;
  now?(): number;
  timers?: { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void };
}

export const worktreeTimeout = 300_000;

interface PendingWait {
  abort: AbortController;
  cleanup: () => void;
}

/** One entry per session while its prompt waits for a worktree, shared by every editor of the page. */
export const pendingWaits = new Map<string, PendingWait>();

/**
 * What a failed prompt request tells about the engine's copy of the message: "refused" when the
 * engine answered with an error before it stored the message, "held" when it says it has the
 * message already, "unknown" when no answer came (the connection was refused, reset or cut, as when
 * the engine stops mid-answer), the engine refused the password (one started again, whose new
 * password the page does not have yet) or the turn failed after it may have been stored.
 */
export function sendFailure(error: unknown): "refused" | "held" | "unknown" {
  // A thrown error is the page's own: no answer of the engine came back.
  if (error instanceof Error) return "unknown";
  const name = error && typeof error === "object" ? (error as { name?: unknown }).name : undefined;
  if (name === "MessageExistsError") return "held";
  // A refused password comes from an engine started again before the page has its new one: asked
  // again with it, the engine tells whether it has the message.
  if (name === "UnknownError" || name === "UnauthorizedError") return "unknown";
  return "refused";
}

export function insertOptimistic(
  setStore: SetStoreFunction<DirectoryState>,
  message: MessageInfo,
  parts: MessagePart[],
) {
  setStore(
    produce((draft) => {
      const list = draft.message[message.sessionID];
      if (!list) draft.message[message.sessionID] = [message];
      else {
        const found = Binary.search(list, message.id, (item) => item.id);
        if (!found.found) list.splice(found.index, 0, message);
      }
      draft.part[message.id] = parts;
    }),
  );
}

export function removeOptimistic(setStore: SetStoreFunction<DirectoryState>, sessionID: string, messageID: string) {
  setStore(
    produce((draft) => {
      const list = draft.message[sessionID];
      if (list) {
        const found = Binary.search(list, messageID, (item) => item.id);
        if (found.found) list.splice(found.index, 1);
      }
      delete draft.part[messageID];
    }),
  );
}

type Kind = { type: "shell" } | { type: "command"; name: string; args: string } | { type: "prompt" };

function classify(text: string, mode: PromptMode, hasCommand: (name: string) => boolean): Kind {
  if (mode === "shell") return { type: "shell" };
  const word = findCommand(text, hasCommand);
  if (word) return { type: "command", name: word.name, args: commandArguments(text, word) };
  return { type: "prompt" };
}

const stripKey = (item: StoredContextItem): ContextItem => ({
  type: item.type,
  path: item.path,
  selection: item.selection ? { ...item.selection } : undefined,
  comment: item.comment,
  commentID: item.commentID,
  commentOrigin: item.commentOrigin,
  preview: item.preview,
});

export function createSubmitter(deps: SubmitDeps) {
  let creating = false;
  const setCreating = (value: boolean) => {
    creating = value;
    deps.setCreating?.(value);
  };
  const timers = deps.timers ?? {
    set: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clear: (h: unknown) => clearTimeout(h as number),
  };
  const wait = (ms: number) => new Promise<void>((resolve) => void timers.set(resolve, ms));

  async function abort() {
    const sessionID = deps.sessionID();
    if (!sessionID) return;
    const pending = pendingWaits.get(sessionID);
    if (pending) {
      pending.abort.abort();
      pending.cleanup();
      pendingWaits.delete(sessionID);
      return;
    }
    await deps.sdk.client.session.abort({ sessionID }).catch(() => undefined);
  }

  // Resolves true to send, false when aborted; rejects with the failure's message.
  async function waitForWorktree(input: {
    directory: string;
    sessionID: string;
    ownFolder: boolean;
    cleanup: () => void;
  }): Promise<boolean> {
    const state = deps.worktree.get(input.directory);
    if (!state || state.status !== "pending") return true;
    const setStore = deps.storeOf(input.directory);
    if (input.ownFolder) setStore("session_status", input.sessionID, { type: "busy" });
    const controller = new AbortController();
    pendingWaits.set(input.sessionID, {
      abort: controller,
      cleanup: () => {
        if (input.ownFolder) setStore("session_status", input.sessionID, { type: "idle" });
        input.cleanup();
      },
    });
    let timer: unknown;
    try {
      const outcome = await Promise.race([
        deps.worktree.wait(input.directory),
        new Promise<never>((_, reject) => {
          controller.signal.addEventListener("abort", () => reject(new Error("aborted")), { once: true });
        }),
        new Promise<never>((_, reject) => {
          timer = timers.set(() => reject(new Error(deps.t("workspace.error.stillPreparing"))), worktreeTimeout);
        }),
      ]);
      if (outcome.status === "failed") throw new Error(outcome.message);
      return true;
    } catch (error) {
      if (controller.signal.aborted) return false;
      throw error;
    } finally {
      timers.clear(timer);
      if (pendingWaits.get(input.sessionID)?.abort === controller) pendingWaits.delete(input.sessionID);
    }
  }

  async function handleSubmit(event?: Event) {
    event?.preventDefault();
    if (creating) return;
    const parts = deps.prompt.current().map((part) => ({ ...part })) as PromptPart[];
    const text = promptText(parts);
    const hasImage = parts.some((part) => part.type === "image");
    const mode = deps.editor.mode();
    const contextItems = deps.prompt.context.items().map((item) => ({ ...item }));

    if (!text.trim() && !hasImage) {
      const sessionID = deps.sessionID();
      if (sessionID && deps.working(sessionID)) await abort();
      return;
    }

    const agent = deps.local.agent();
    const model = deps.local.model();
    if (!agent || !model) {
      deps.toast({
        title: deps.t("prompt.toast.modelAgentRequired.title"),
        description: deps.t("prompt.toast.modelAgentRequired.description"),
      });
      return;
    }

    deps.history.add(mode, parts);

    let directory = deps.sdk.directory;
    let client = deps.sdk.client;
    const routeSession = deps.sessionID();
    const worktree = deps.newSessionWorktree();
    if (!routeSession && worktree && worktree !== "main") directory = worktree;
    const ownFolder = directory === deps.sdk.directory;
    if (!ownFolder) client = deps.clientFor(directory);
    const setStore = deps.storeOf(directory);

    const kind = classify(text, mode, deps.hasCommand);
    const commentItems = contextItems.filter((item) => item.comment?.trim());
    const removeComments = () => commentItems.forEach((item) => deps.prompt.context.remove(item.key));
    const putCommentsBack = () => commentItems.forEach((item) => deps.prompt.context.add(stripKey(item)));
    const restore = () => deps.editor.restore(parts, mode);

    let sessionID = routeSession;
    if (!sessionID) {
      setCreating(true);
      try {
        const created = await client.session.create({});
        sessionID = (created.data as { id?: string } | undefined)?.id;
      } catch (error) {
        deps.toast({ title: deps.t("prompt.toast.sessionCreateFailed.title"), ...failureText(error, deps.t) });
        return;
      } finally {
        setCreating(false);
      }
      if (!sessionID) return;
      // The new-session prompt is cleared before the route (and with it the Prompt scope) changes.
      deps.prompt.reset();
      if (kind.type === "prompt") removeComments();
      deps.navigateToSession(directory, sessionID);
    }

    deps.onSubmit?.();
    const variant = deps.local.variant();

    if (kind.type === "shell") {
      deps.prompt.reset();
      deps.editor.cleared();
      client.session.shell({ sessionID, agent, model, command: text }).catch((error) => {
        deps.toast({ title: deps.t("prompt.toast.shellSendFailed.title"), ...failureText(error, deps.t) });
        restore();
      });
      return;
    }

    if (kind.type === "command") {
      deps.prompt.reset();
      deps.editor.cleared();
      client.session
        .command({
          sessionID,
          command: kind.name,
          arguments: kind.args,
          agent,
          model: `${model.providerID}/${model.modelID}`,
          variant,
          parts: imageParts(parts, deps.makeId),
        })
        .catch((error) => {
          deps.toast({ title: deps.t("prompt.toast.commandSendFailed.title"), ...failureText(error, deps.t) });
          restore();
        });
      return;
    }

    const built = buildPromptParts({ prompt: parts, context: contextItems, directory, makeId: deps.makeId });
    const message: MessageInfo = {
      id: built.messageID,
      sessionID,
      role: "user",
      time: { created: (deps.now ?? Date.now)() },
      agent,
      model: { ...model },
    };
    const storedParts = built.parts
      .filter((part) => part.id)
      .map((part) => ({ ...part, sessionID, messageID: built.messageID }) as MessagePart)
      .sort(byId);

    removeComments();
    deps.prompt.reset();
    deps.editor.cleared();
    insertOptimistic(setStore, message, storedParts);

    const undo = () => {
      removeOptimistic(setStore, sessionID, built.messageID);
      putCommentsBack();
      // What the user typed meanwhile stays; the prompt is in the history all the same.
      const typed = deps.prompt.current();
      if (!promptText(typed).trim() && !typed.some((part) => part.type === "image")) restore();
    };

    let sent = false;
    try {
      const send = await waitForWorktree({ directory, sessionID, ownFolder, cleanup: undo });
      if (!send) return;
      sent = true;
      await client.session.prompt({
        sessionID,
        messageID: built.messageID,
        agent,
        model: { ...model },
        ...(variant ? { variant } : {}),
        parts: built.parts,
      });
    } catch (error) {
      pendingWaits.delete(sessionID);
      const title = deps.t("prompt.toast.promptSendFailed.title");
      let shown = failureText(error, deps.t);
      // A request that got no answer may have reached the engine before the connection went: the
      // prompt is then sent, and its turn goes on (or shows as interrupted) through the engine's events.
      const failure = sent ? sendFailure(error) : "refused";
      if (failure === "held") return;
      if (failure === "unknown") {
        const held = await askEngine(() => client.session.message({ sessionID, messageID: built.messageID }), wait);
        if (held.status === "found") return;
        if (held.status === "missing")
          shown = { description: deps.t("prompt.toast.promptNotReceived.description"), details: shown.details };
      }
      if (ownFolder) setStore("session_status", sessionID, { type: "idle" });
      deps.toast({ title, ...shown });
      undo();
    }
  }

  return { handleSubmit, abort, creating: () => creating };
}
