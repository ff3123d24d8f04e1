// Opening the demo workspace from the onboarding screen.

export interface OpenDemoDeps {
  /** The shell's command call; absent outside the desktop shell. */
  invoke?: <T>(command: string) => Promise<T>;
  setOnboarding: (patch: { onboarded: boolean; demoMode?: boolean }) => void;
  /** Opens the folder as a project; a folder not confirmed yet waits behind the safety notice. */
  openProject: (directory: string) => void;
  log?: (...values: unknown[]) => void;
}

/**
 * Copies the shipped demo into the user's documents and opens it. Onboarding counts as done in every
 * case, so a failed copy lands on the home page instead of leaving the user on the welcome screen.
 */
export function makeHandleOpenDemo(deps: OpenDemoDeps) {
  return async function handleOpenDemo() {
    if (!deps.invoke) {
      deps.setOnboarding({ onboarded: true });
      return;
    }
    let path: string;
    try {
      path = await deps.invoke<string>("copy_demo_workspace");
    } catch (error) {
      (deps.log ?? console.error)("Failed to open demo:", error);
      deps.setOnboarding({ onboarded: true });
      return;
    }
    deps.setOnboarding({ onboarded: true, demoMode: true });
    deps.openProject(path);
  };
}
