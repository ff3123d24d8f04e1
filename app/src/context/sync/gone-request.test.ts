import { createStore } from "solid-js/store";
import { describe, expect, it } from "vitest";
import { emptyDirectoryState, type DirectoryState } from "../global-sync/types";
import { answerRequest } from "./gone-request";

function folder() {
  const [state, setState] = createStore<DirectoryState>({
    ...emptyDirectoryState(),
    permission: {
      ses_1: [
        { id: "per_1", sessionID: "ses_1", permission: "bash", patterns: [] },
        { id: "per_2", sessionID: "ses_1", permission: "edit", patterns: [] },
      ],
    },
    question: { ses_2: [{ id: "que_1", sessionID: "ses_2", questions: [] }] },
  } as unknown as DirectoryState);
  const ids = () => ({
    permission: Object.values(state.permission).flatMap((list) => list.map((item) => item.id)),
    question: Object.values(state.question).flatMap((list) => list.map((item) => item.id)),
  });
  return { setState, ids };
}

describe("answering a request", () => {
  it("a request the engine no longer holds leaves the store, and the answer still fails", async () => {
    const { setState, ids } = folder();
    const gone = { name: "NotFoundError", data: { message: "Question not found: que_1" } };
    await expect(answerRequest(setState, "question", "que_1", Promise.reject(gone))).rejects.toBe(gone);
    await expect(
      answerRequest(setState, "permission", "per_2", Promise.reject({ name: "NotFoundError", data: {} })),
    ).rejects.toBeTruthy();
    expect(ids()).toEqual({ permission: ["per_1"], question: [] });
  });

  it.each([
    ["an engine that cannot be reached", new TypeError("Load failed")],
    ["another error answer", { name: "UnknownError", data: { message: "busy" } }],
  ])("after %s the request stays to be answered again", async (_, error) => {
    const { setState, ids } = folder();
    await expect(answerRequest(setState, "permission", "per_1", Promise.reject(error))).rejects.toBe(error);
    expect(ids()).toEqual({ permission: ["per_1", "per_2"], question: ["que_1"] });
  });

  it("an answer that goes through changes nothing here", async () => {
    const { setState, ids } = folder();
    await expect(answerRequest(setState, "question", "que_1", Promise.resolve(true))).resolves.toBe(true);
    expect(ids()).toEqual({ permission: ["per_1", "per_2"], question: ["que_1"] });
  });
});
