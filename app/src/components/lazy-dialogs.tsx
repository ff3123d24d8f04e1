import type { DialogControls } from "@velmor/ui/src/dialog";
import { createSignal, lazy, Show, type Component, type JSX } from "solid-js";

/**
 * Dialogs that no page shows at start. Their code is fetched when one is first opened; once it is
 * there a dialog renders at once, so `showLoaded` opens it in one piece, never an empty frame that
 * fills in later.
 */
export function lazyDialog<T extends Component<any>>(load: () => Promise<T>): T & { preload: () => Promise<unknown> } {
  return lazy(() => load().then((component) => ({ default: component })));
}

export const DialogSettings = lazyDialog(() =>
  import("../settings/dialog-settings").then((module) => module.DialogSettings),
);
export const DialogSelectServer = lazyDialog(() =>
  import("./dialog-select-server").then((module) => module.DialogSelectServer),
);
export const DialogSelectProvider = lazyDialog(() =>
  import("../providers/dialog-select-provider").then((module) => module.DialogSelectProvider),
);
export const DialogConnectProvider = lazyDialog(() =>
  import("../providers/dialog-connect-provider").then((module) => module.DialogConnectProvider),
);
export const DialogSelectDirectory = lazyDialog(() =>
  import("../directory-picker/dialog-select-directory").then((module) => module.DialogSelectDirectory),
);
export const DialogSkillsPlaza = lazyDialog(() =>
  import("../skills/dialog-skills-plaza").then((module) => module.DialogSkillsPlaza),
);
export const UserProfileDialog = lazyDialog(() =>
  import("../account/user-profile-dialog").then((module) => module.UserProfileDialog),
);
export const DialogIMBot = lazyDialog(() => import("../settings/im/settings-im").then((module) => module.DialogIMBot));
export const DialogEditProject = lazyDialog(() =>
  import("../sidebar/dialogs").then((module) => module.DialogEditProject),
);
export const DialogDeleteSession = lazyDialog(() =>
  import("../sidebar/dialogs").then((module) => module.DialogDeleteSession),
);
export const DialogUpdateAvailable = lazyDialog(() =>
  import("../notices/dialog-update-available").then((module) => module.DialogUpdateAvailable),
);

/**
 * Opens a dialog on the stack once the code of the lazy dialog it renders has arrived. Resolves when
 * the dialog is shown; a failed load is logged and shows nothing.
 */
export function showLoaded(
  dialog: Pick<DialogControls, "show">,
  view: { preload: () => Promise<unknown> },
  render: () => JSX.Element,
  onClose?: () => void,
): Promise<void> {
  return view.preload().then(
    () => dialog.show(render, onClose),
    (error: unknown) => console.error("Failed to load a dialog:", error),
  );
}

/**
 * Renders `children` once the lazy view's code has arrived and `fallback` until then. Unlike a
 * Suspense boundary it never swaps the view out again for something the view loads later.
 */
export function WhenLoaded(props: {
  view: { preload: () => Promise<unknown> };
  fallback?: JSX.Element;
  children: JSX.Element;
}) {
  const [loaded, setLoaded] = createSignal(false);
  // A failed load renders the view all the same: the lazy component then throws to the error boundary.
  const settle = () => setLoaded(true);
  void props.view.preload().then(settle, settle);
  return (
    <Show when={loaded()} fallback={props.fallback}>
      {props.children}
    </Show>
  );
}
