// An answer to a permission request or a question that the engine no longer holds (answered in
// another window, or lost when the engine started again): the card leaves the page at once rather
// than waiting for an answer that can never come.
import { produce, type SetStoreFunction } from "solid-js/store";
import type { DirectoryState } from "../global-sync/types";

const isGone = (error: unknown) =>
  !!error &&
  typeof error === "object" &&
  !(error instanceof Error) &&
  (error as { name?: unknown }).name === "NotFoundError";

/** Sends `answer`; when the engine says request `id` is not there, takes it out of the folder's store. The promise keeps its outcome. */
export function answerRequest<T>(
  setState: SetStoreFunction<DirectoryState>,
  kind: "permission" | "question",
  id: string,
  answer: Promise<T>,
): Promise<T> {
  return answer.catch((error: unknown) => {
    if (isGone(error))
      setState(
        produce((draft) => {
          const lists = draft[kind] as Record<string, Array<{ id: string }>>;
          for (const [sessionID, list] of Object.entries(lists))
            if (list.some((item) => item.id === id)) lists[sessionID] = list.filter((item) => item.id !== id);
        }),
      );
    throw error;
  });
}
