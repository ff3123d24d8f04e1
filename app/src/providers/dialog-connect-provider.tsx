// Connects one provider of the engine: by API key, or by the provider's OAuth sign-in (a code the
// user pastes, or an automatic confirmation), then makes the engine reload its providers.
import { Button, IconButton } from "@velmor/ui/src/button";
import { TextField } from "@velmor/ui/src/controls";
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { Spinner } from "@velmor/ui/src/indicators";
import { List, type ListRef } from "@velmor/ui/src/list";
import { ProviderIcon } from "@velmor/ui/src/provider-icon";
import { showToast } from "@velmor/ui/src/toast";
import { createMemo, createSignal, Match, onCleanup, onMount, Show, Switch, untrack } from "solid-js";
import { createStore } from "solid-js/store";
import { errorMessage } from "../utils/failure";
import { getOneAPIUrl } from "../utils/online-services";
import { useGlobalSDK } from "../context/global-sdk/global-sdk";
import { useGlobalSync } from "../context/global-sync/global-sync";
import { usePlatform } from "../context/platform";
import { useLanguage } from "../i18n";
import { confirmationCode, providerIconId } from "./dialog-select-provider-rules";

/** The least time "Authorization in progress..." stays on screen. */
export const authorizeMinimumMs = 1_000;

interface Method {
  type: "api" | "oauth";
  label: string;
}

interface Authorization {
  url: string;
  method: "auto" | "code";
  instructions: string;
}

interface ConnectState {
  methodIndex?: number;
  authorization?: Authorization;
  state?: "pending" | "complete" | "error";
  error?: string;
}

/** Connects one provider; `onBack` leaves for the screen that opened it. */
export function DialogConnectProvider(props: { provider: string; onBack: () => void }) {
  const dialog = useDialog();
  const globalSDK = useGlobalSDK();
  const globalSync = useGlobalSync();
  const platform = usePlatform();
  const language = useLanguage();

  let open = true;
  let delay: ReturnType<typeof setTimeout> | undefined;
  let attempt = 0;
  const stopDelay = () => {
    if (delay !== undefined) clearTimeout(delay);
    delay = undefined;
  };
  onCleanup(() => {
    open = false;
    stopDelay();
  });

  const providerName = createMemo(
    () => globalSync.data.provider.all.find((item) => item.id === props.provider)?.name ?? props.provider,
  );
  const connected = createMemo(() => (globalSync.data.provider.connected ?? []).includes(props.provider));
  const methods = createMemo<Method[]>(() => {
    const known = globalSync.data.provider_auth[props.provider] as Method[] | undefined;
    return known && known.length > 0 ? known : [{ type: "api", label: language.t("provider.connect.method.apiKey") }];
  });
  // A provider whose only method is a key shows its form from the start, so that the field is there
  // when the dialog opens and gives the focus; any other is settled once the dialog shows.
  const first = untrack(methods);
  const keyOnly = first.length === 1 && first[0].type === "api";
  const [store, setStore] = createStore<ConnectState>(keyOnly ? { methodIndex: 0 } : { state: "pending" });
  const method = () => (store.methodIndex === undefined ? undefined : methods()[store.methodIndex]);
  const methodLabel = (item: Method) =>
    item.type === "api" ? language.t("provider.connect.method.apiKey") : item.label;

  const title = () =>
    props.provider === "anthropic" && method()?.label.toLowerCase().includes("max")
      ? language.t("provider.connect.title.anthropicProMax")
      : language.t("provider.connect.title", { provider: providerName() });

  async function complete(outcome: "connected" | "disconnected" = "connected") {
    try {
      await globalSDK.client.global.dispose();
    } catch (error) {
      if (!open) return;
      showToast({ variant: "error", title: language.t("common.requestFailed"), description: errorMessage(error) });
      return;
    }
    if (!open) return;
    const provider = providerName();
    dialog.close();
    showToast(
      outcome === "connected"
        ? {
            variant: "success",
            icon: "circle-check",
            title: language.t("provider.connect.toast.connected.title", { provider }),
            description: language.t("provider.connect.toast.connected.description", { provider }),
          }
        : {
            variant: "success",
            icon: "circle-check",
            title: language.t("provider.manage.disconnected.title", { provider }),
            description: language.t("provider.manage.disconnected.description", { provider }),
          },
    );
  }

  // The engine takes a provider whose credential is removed out of the ones it loads.
  async function disconnect() {
    if (saving()) return;
    setSaving(true);
    try {
      await globalSDK.client.auth.remove({ providerID: props.provider });
    } catch (error) {
      setSaving(false);
      if (open)
        showToast({ variant: "error", title: language.t("common.requestFailed"), description: errorMessage(error) });
      return;
    }
    await complete("disconnected");
    setSaving(false);
  }

  async function chooseMethod(index: number) {
    stopDelay();
    const current = ++attempt;
    setStore({ methodIndex: index, authorization: undefined, state: undefined, error: undefined });
    const chosen = methods()[index];
    if (chosen?.type !== "oauth") return;
    setStore("state", "pending");
    const started = Date.now();
    try {
      const answer = await globalSDK.client.provider.oauth.authorize({ providerID: props.provider, method: index });
      const authorization = answer.data as Authorization;
      const rest = Math.max(0, authorizeMinimumMs - (Date.now() - started));
      delay = setTimeout(() => {
        delay = undefined;
        if (!open || current !== attempt) return;
        setStore({ authorization, state: "complete" });
        platform.openLink(authorization.url);
        if (authorization.method === "auto") void waitForAuto(index, current);
      }, rest);
    } catch (error) {
      if (!open || current !== attempt) return;
      setStore({ state: "error", error: errorMessage(error) });
    }
  }

  async function waitForAuto(index: number, current: number) {
    try {
      await globalSDK.client.provider.oauth.callback({ providerID: props.provider, method: index });
      if (!open || current !== attempt) return;
      await complete();
    } catch (error) {
      if (!open || current !== attempt) return;
      setStore({ state: "error", error: errorMessage(error) });
    }
  }

  onMount(() => {
    if (methods().length === 1) void chooseMethod(0);
    else setStore("state", undefined);
  });

  function back() {
    if (methods().length === 1) return props.onBack();
    if (store.authorization) {
      stopDelay();
      attempt++;
      return setStore({ authorization: undefined, methodIndex: undefined, state: undefined, error: undefined });
    }
    if (store.methodIndex !== undefined) {
      stopDelay();
      attempt++;
      return setStore({ methodIndex: undefined, state: undefined, error: undefined });
    }
    props.onBack();
  }

  // While the method list shows, key presses anywhere move in it (not Escape, not Enter in a field).
  let methodList: ListRef | undefined;
  const onKeyDown = (event: KeyboardEvent) => {
    if (store.methodIndex !== undefined || !methodList) return;
    if (event.key === "Escape") return;
    const target = event.target as HTMLElement | null;
    if (event.key === "Enter" && target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
    if (target?.closest('[data-component="list"]')) return;
    methodList.onKeyDown(event);
  };
  onMount(() => {
    window.addEventListener("keydown", onKeyDown);
    onCleanup(() => window.removeEventListener("keydown", onKeyDown));
  });

  // ---- API key form

  const [apiKey, setApiKey] = createSignal("");
  const [apiKeyError, setApiKeyError] = createSignal<string>();
  const [saving, setSaving] = createSignal(false);

  async function submitApiKey(event?: Event) {
    event?.preventDefault();
    // Keys are often pasted with a line break or blanks around them, which the provider would refuse.
    const key = apiKey().trim();
    if (!key) {
      setApiKeyError(language.t("provider.connect.apiKey.required"));
      return;
    }
    setApiKeyError(undefined);
    setSaving(true);
    try {
      await globalSDK.client.auth.set({ providerID: props.provider, auth: { type: "api", key } });
    } catch (error) {
      setSaving(false);
      if (open)
        showToast({ variant: "error", title: language.t("common.requestFailed"), description: errorMessage(error) });
      return;
    }
    await complete();
    setSaving(false);
  }

  // ---- OAuth code form

  const [code, setCode] = createSignal("");
  const [codeError, setCodeError] = createSignal<string>();

  async function submitCode(event?: Event) {
    event?.preventDefault();
    const value = code().trim();
    if (!value) {
      setCodeError(language.t("provider.connect.oauth.code.required"));
      return;
    }
    setCodeError(undefined);
    const current = attempt;
    try {
      await globalSDK.client.provider.oauth.callback({
        providerID: props.provider,
        method: store.methodIndex ?? 0,
        code: value,
      });
    } catch (error) {
      if (!open || current !== attempt) return;
      setCodeError(errorMessage(error) || language.t("provider.connect.oauth.code.invalid"));
      return;
    }
    if (open && current === attempt) await complete();
  }

  // A form that appears after the dialog has opened (a method chosen from the list, the code form after
  // the sign-in page) comes too late for the focus the dialog gives at its opening, so it takes it itself.
  const focusField = (form: HTMLFormElement) =>
    queueMicrotask(() => form.querySelector<HTMLElement>("[autofocus]")?.focus());

  const visit = (prefix: string, link: string, suffix: string, url: string) => (
    <p class="text-14-regular text-text-base">
      {prefix}
      <button
        type="button"
        data-component="link"
        class="text-text-interactive-base underline"
        onClick={() => platform.openLink(url)}
      >
        {link}
      </button>
      {suffix}
    </p>
  );

  return (
    <Dialog
      title={
        <div class="flex items-center gap-2">
          <ProviderIcon id={providerIconId(props.provider)} class="size-5" />
          <span>{title()}</span>
        </div>
      }
      action={
        <IconButton
          icon="arrow-left"
          variant="ghost"
          data-action="back"
          aria-label={language.t("common.goBack")}
          onClick={back}
        />
      }
    >
      <div
        data-component="dialog-connect-provider"
        data-provider={props.provider}
        class="flex flex-col gap-4 px-1 pb-2"
      >
        <Switch>
          <Match when={store.methodIndex === undefined}>
            <p class="text-14-regular text-text-base">
              {language.t("provider.connect.selectMethod", { provider: providerName() })}
            </p>
            <List<Method & { index: number }>
              items={methods().map((item, index) => ({ ...item, index }))}
              key={(item) => String(item.index)}
              ref={(ref) => (methodList = ref)}
              onSelect={(item) => item && void chooseMethod(item.index)}
            >
              {(item) => <span data-slot="method">{methodLabel(item)}</span>}
            </List>
          </Match>
          <Match when={store.state === "pending"}>
            <div data-slot="status" class="flex items-center gap-2 text-14-regular">
              <Spinner class="size-4" />
              {language.t("provider.connect.status.inProgress")}
            </div>
          </Match>
          <Match when={store.state === "error"}>
            <p
              data-slot="error"
              class="text-14-regular text-text-on-critical-base"
              style={{ color: "var(--text-critical-base, #dc2626)" }}
            >
              {language.t("provider.connect.status.failed", { error: store.error ?? "" })}
            </p>
          </Match>
          <Match when={method()?.type === "api"}>
            <form
              data-slot="api-key-form"
              ref={focusField}
              class="flex flex-col gap-3"
              onSubmit={(event) => void submitApiKey(event)}
            >
              <Show when={props.provider === "fernwick"}>
                <p class="text-14-regular text-text-base">{language.t("provider.connect.fernwickOrvane.line1")}</p>
                <p class="text-14-regular text-text-base">{language.t("provider.connect.fernwickOrvane.line2")}</p>
                {visit(
                  language.t("provider.connect.fernwickOrvane.visit.prefix"),
                  "Velmor One API",
                  language.t("provider.connect.fernwickOrvane.visit.suffix"),
                  `${getOneAPIUrl()}/`,
                )}
              </Show>
              <p data-slot="api-key-description" class="text-14-regular text-text-base">
                <bdi>
                  {connected()
                    ? language.t("provider.manage.connected", { provider: providerName() })
                    : language.t("provider.connect.apiKey.description", { provider: providerName() })}
                </bdi>
              </p>
              <TextField
                name="apiKey"
                type="password"
                autocomplete="off"
                label={language.t("provider.connect.apiKey.label", { provider: providerName() })}
                placeholder={language.t("provider.connect.apiKey.placeholder")}
                value={apiKey()}
                onChange={(value) => setApiKey(value)}
                validationState={apiKeyError() ? "invalid" : undefined}
                error={apiKeyError()}
                autofocus
              />
              <Button type="submit" variant="primary" size="large" data-action="submit" disabled={saving()}>
                {language.t("common.submit")}
              </Button>
              <Show when={connected()}>
                <Button
                  type="button"
                  variant="ghost"
                  size="large"
                  data-action="disconnect"
                  disabled={saving()}
                  onClick={() => void disconnect()}
                >
                  {language.t("provider.manage.disconnect")}
                </Button>
              </Show>
            </form>
          </Match>
          <Match when={store.authorization?.method === "code"}>
            <form
              data-slot="oauth-code-form"
              ref={focusField}
              class="flex flex-col gap-3"
              onSubmit={(event) => void submitCode(event)}
            >
              {visit(
                language.t("provider.connect.oauth.code.visit.prefix"),
                language.t("provider.connect.oauth.code.visit.link"),
                language.t("provider.connect.oauth.code.visit.suffix", { provider: providerName() }),
                store.authorization!.url,
              )}
              <TextField
                name="code"
                label={language.t("provider.connect.oauth.code.label", { method: method()?.label ?? "" })}
                placeholder={language.t("provider.connect.oauth.code.placeholder")}
                value={code()}
                onChange={(value) => setCode(value)}
                validationState={codeError() ? "invalid" : undefined}
                error={codeError()}
                autofocus
              />
              <Button type="submit" variant="primary" size="large" data-action="submit">
                {language.t("common.submit")}
              </Button>
            </form>
          </Match>
          <Match when={store.authorization?.method === "auto"}>
            <div data-slot="oauth-auto" class="flex flex-col gap-3">
              {visit(
                language.t("provider.connect.oauth.auto.visit.prefix"),
                language.t("provider.connect.oauth.auto.visit.link"),
                language.t("provider.connect.oauth.auto.visit.suffix", { provider: providerName() }),
                store.authorization!.url,
              )}
              <TextField
                name="confirmationCode"
                label={language.t("provider.connect.oauth.auto.confirmationCode")}
                value={confirmationCode(store.authorization!.instructions)}
                readOnly
                copyable
              />
              <div class="flex items-center gap-2 text-14-regular">
                <Spinner class="size-4" />
                {language.t("provider.connect.status.waiting")}
              </div>
            </div>
          </Match>
        </Switch>
      </div>
    </Dialog>
  );
}
