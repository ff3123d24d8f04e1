import { Splash } from "@velmor/app/src/components/splash";
import { createResource, Match, Switch, type Accessor, type JSX } from "solid-js";
import { commands, type ServerReadyData } from "./commands";
import { facility } from "./framework";
import { t } from "./menu/i18n";

export function errorMessage(error: unknown): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  if (error === undefined || error === null || error === "") return t("error.chain.unknown") ?? "Unknown error";
  return String(error);
}

export async function restartApp() {
  await commands.killSidecar().catch(() => undefined);
  await (async () => (await facility("process")).relaunch())().catch(() => undefined);
}

function ControlsAnchor() {
  return <div data-decorum-controls-anchor data-slot="window-controls" class="absolute top-0 right-0 h-10" />;
}

export function WaitingScreen() {
  return (
    <div data-component="server-waiting" class="relative flex min-h-0 w-full flex-1 items-center justify-center">
      <Splash class="opacity-50 animate-pulse" />
      <ControlsAnchor />
    </div>
  );
}

function FailureScreen(props: { error: unknown }) {
  return (
    <div
      data-component="server-failed"
      class="relative flex min-h-0 w-full flex-1 flex-col items-center justify-center gap-4 p-6"
    >
      <h1 data-slot="title" class="text-16-medium">
        {t("desktop.error.serverStartFailed.title")}
      </h1>
      <p data-slot="description" class="max-w-xl text-center">
        {t("desktop.error.serverStartFailed.description")}
      </p>
      <div
        data-slot="details"
        class="w-full max-w-2xl overflow-auto"
        style={{ "max-height": "calc(var(--spacing, 0.25rem) * 64)" }}
      >
        <pre class="whitespace-pre-wrap break-words font-mono">{errorMessage(props.error)}</pre>
      </div>
      <button type="button" data-component="button" data-variant="primary" onClick={() => void restartApp()}>
        {t("error.page.action.restart")}
      </button>
      <ControlsAnchor />
    </div>
  );
}

let asked: Promise<ServerReadyData> | undefined;

/**
 * Asks the shell for the agent server at once, before the first render: the home page waits for
 * this answer, and the page's language and stores are read meanwhile instead of before it. The
 * next gate takes this answer instead of asking again.
 */
export function askForServer(): void {
  if (asked) return;
  asked = new Promise<ServerReadyData>((resolve) => resolve(commands.ensureServerReady()));
  // The gate takes up a failure; until it does, the failure is no unhandled rejection.
  asked.catch(() => undefined);
}

function serverAnswer(): Promise<ServerReadyData> {
  const answer = asked ?? commands.ensureServerReady();
  asked = undefined;
  return answer;
}

/** Asks the shell once for the agent server and shows `children` when it is ready. */
export function ServerGate(props: { children: (ready: Accessor<ServerReadyData>) => JSX.Element }) {
  const [server] = createResource(serverAnswer);
  return (
    <Switch fallback={<WaitingScreen />}>
      <Match when={server.error !== undefined && server.state === "errored"}>
        <FailureScreen error={server.error} />
      </Match>
      <Match when={server.state === "ready" && server()}>{(ready) => props.children(ready)}</Match>
    </Switch>
  );
}
