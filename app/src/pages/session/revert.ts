// Undo and redo over the user messages of a session (all of them, not only the visible ones).

/** The message to revert to on undo: the last one before the revert point, or the last one. */
export function undoTarget(ids: readonly string[], revert: string | undefined): string | undefined {
  const candidates = revert ? ids.filter((id) => id < revert) : ids;
  return candidates.at(-1);
}

/** The last message before `id`, which becomes the active message after a revert. */
export function lastBefore(ids: readonly string[], id: string): string | undefined {
  return ids.filter((item) => item < id).at(-1);
}

export type RedoStep =
  | { kind: "revert"; target: string; active: string | undefined }
  | { kind: "unrevert"; active: string | undefined }
  | undefined;

export function redoStep(ids: readonly string[], revert: string | undefined): RedoStep {
  if (!revert) return undefined;
  const next = ids.find((id) => id > revert);
  if (!next) return { kind: "unrevert", active: ids.filter((id) => id >= revert).at(-1) };
  return { kind: "revert", target: next, active: lastBefore(ids, next) };
}
