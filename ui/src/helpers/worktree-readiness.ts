export type WorktreeState = { status: "pending" } | { status: "ready" } | { status: "failed"; message: string };
type Final = Exclude<WorktreeState, { status: "pending" }>;

const entries = new Map<string, WorktreeState>();
const waiters = new Map<string, { promise: Promise<Final>; resolve: (state: Final) => void }>();

function keyOf(directory: string): string {
  return directory.replace(/[/\\]+$/, "");
}

function settle(directory: string, state: Final) {
  const key = keyOf(directory);
  entries.set(key, state);
  waiters.get(key)?.resolve(state);
  waiters.delete(key);
}

/** Whether a new worktree is ready to use, shared by the page layout and the session view. */
export const WorktreeReadiness = {
  get: (directory: string): WorktreeState | undefined => entries.get(keyOf(directory)),
  pending(directory: string) {
    const key = keyOf(directory);
    const current = entries.get(key);
    if (current && current.status !== "pending") return;
    entries.set(key, { status: "pending" });
  },
  ready: (directory: string) => settle(directory, { status: "ready" }),
  failed: (directory: string, message: string) => settle(directory, { status: "failed", message }),
  wait(directory: string): Promise<Final> {
    const key = keyOf(directory);
    const current = entries.get(key);
    if (current && current.status !== "pending") return Promise.resolve(current);
    const existing = waiters.get(key);
    if (existing) return existing.promise;
    let resolve!: (state: Final) => void;
    const promise = new Promise<Final>((done) => (resolve = done));
    waiters.set(key, { promise, resolve });
    return promise;
  },
};
