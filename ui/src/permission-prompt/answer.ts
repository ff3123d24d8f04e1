import { createEffect, createSignal, on, type Accessor } from "solid-js";

import type { UiI18n } from "../i18n/context";
import { showToast } from "../toast/toast";

/** The text a person reads for a failed request: the server's message, else the error's own text. */
export function errorText(error: unknown): string {
  if (error && typeof error === "object") {
    const record = error as { data?: { message?: unknown }; message?: unknown };
    if (typeof record.data?.message === "string" && record.data.message) return record.data.message;
    if (typeof record.message === "string" && record.message) return record.message;
  }
  return String(error);
}

export interface Answer {
  /** True while an answer is on its way; the prompt's buttons are disabled meanwhile. */
  busy: Accessor<boolean>;
  /** Sends one answer unless another is under way; a failure shows a toast and lets the user try again. */
  send: (request: () => Promise<unknown>) => Promise<void>;
}

/** The in-flight state of a prompt's answer, cleared whenever the prompt shows another request. */
export function createAnswer(requestId: () => string | undefined, t: UiI18n["t"]): Answer {
  const [busy, setBusy] = createSignal(false);
  createEffect(on(requestId, () => setBusy(false), { defer: true }));
  async function send(request: () => Promise<unknown>) {
    if (busy()) return;
    setBusy(true);
    try {
      await request();
    } catch (error) {
      // The page's fetch throws a TypeError when no answer came back at all (the engine is gone or
      // starting again); its technical text stays in the toast's details.
      const unreachable = error instanceof TypeError;
      showToast({
        variant: "error",
        icon: "circle-ban-sign",
        title: t("common.requestFailed"),
        description: unreachable ? t("common.engineUnreachable") : errorText(error),
        details: unreachable ? error.message || undefined : undefined,
      });
    } finally {
      setBusy(false);
    }
  }
  return { busy, send };
}
