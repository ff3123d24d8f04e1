import { afterEach, describe, expect, it } from "vitest";
import { isListGesture, isUserScroll, wheelDeltaPx } from "./scroll-gesture";
import { messageIdFromHash, offsetTarget, takePendingMessage } from "./message-navigation";
import { pendingMessageKey } from "./pending-message";

function sized(element: HTMLElement, size: { height: number; client: number; top: number }) {
  Object.defineProperty(element, "scrollHeight", { get: () => size.height });
  Object.defineProperty(element, "clientHeight", { get: () => size.client });
  Object.defineProperty(element, "scrollTop", { get: () => size.top });
  return element;
}

afterEach(() => (document.body.innerHTML = ""));

describe("which moves scroll the message list", () => {
  function setup(nested: { height: number; client: number; top: number } | undefined) {
    const scroller = sized(document.createElement("div"), { height: 3000, client: 600, top: 500 });
    scroller.setAttribute("data-scrollable", "");
    const turn = document.createElement("div");
    scroller.append(turn);
    let target: HTMLElement = turn;
    if (nested) {
      const code = sized(document.createElement("pre"), nested);
      code.setAttribute("data-scrollable", "");
      target = document.createElement("span");
      code.append(target);
      turn.append(code);
    }
    document.body.append(scroller);
    return { scroller, target };
  }

  it.each([
    ["outside any nested area", undefined, -40, true],
    ["inside a nested area that cannot scroll", { height: 201, client: 200, top: 0 }, -40, true],
    ["up inside a nested area in its middle", { height: 800, client: 200, top: 300 }, -40, false],
    ["down inside a nested area in its middle", { height: 800, client: 200, top: 300 }, 40, false],
    ["up past the top of a nested area", { height: 800, client: 200, top: 10 }, -40, true],
    ["up at the very top of a nested area", { height: 800, client: 200, top: 0 }, -1, true],
    ["down past the bottom of a nested area", { height: 800, client: 200, top: 590 }, 40, true],
    ["down to exactly the bottom of a nested area", { height: 800, client: 200, top: 560 }, 40, false],
  ])("a move %s counts as the list's: %s", (_name, nested, delta, expected) => {
    const { scroller, target } = setup(nested as never);
    expect(isListGesture(target, scroller, delta as number)).toBe(expected);
  });

  it.each([
    [{ deltaY: 3, deltaMode: 0 }, 3],
    [{ deltaY: 3, deltaMode: 1 }, 120], // 40 px per line
    [{ deltaY: -1, deltaMode: 2 }, -600], // one scroller height per page
  ])("reads wheel %j as %i px", (event, px) => expect(wheelDeltaPx(event, 600)).toBe(px));

  it.each([
    [1000, 1100, true],
    [1000, 1250, true],
    [1000, 1251, false], // programmatic scrolls long after a gesture are ours
    [0, 1000, false],
  ])("a scroll event at %i ms after a gesture at %i ms is the user's: %s", (gesture, now, expected) => {
    expect(isUserScroll(gesture, now)).toBe(expected);
  });
});

describe("navigation between user messages", () => {
  const ids = ["a", "b", "c"];
  it.each([
    [undefined, -1, 1], // without prior navigation the previous message is the second-to-last
    [undefined, 1, undefined], // the next message after the newest does nothing
    ["a", -1, undefined],
    ["a", 1, 1],
    ["b", 1, 2], // stepping onto the last one (the page then follows the bottom again)
    ["gone", -1, 1],
  ])("from %s by %i goes to index %s", (active, offset, index) => {
    expect(offsetTarget(ids, active, offset)).toBe(index);
  });

  it("does nothing without messages", () => expect(offsetTarget([], undefined, -1)).toBeUndefined());

  it.each([
    ["#message-msg_1", "msg_1"],
    ["message-msg_1", "msg_1"],
    ["#message-", undefined],
    ["#file-a.ts", undefined],
    ["", undefined],
  ])("reads the hash %j as %s", (hash, id) => expect(messageIdFromHash(hash)).toBe(id));

  it("consumes a hand-over for this session once and leaves one for another session", () => {
    sessionStorage.setItem(pendingMessageKey, "ses_other|msg_9");
    expect(takePendingMessage(sessionStorage, "ses_1")).toBeUndefined();
    expect(sessionStorage.getItem(pendingMessageKey)).toBe("ses_other|msg_9");
    sessionStorage.setItem(pendingMessageKey, "ses_1|msg_2");
    expect(takePendingMessage(sessionStorage, "ses_1")).toBe("msg_2");
    expect(takePendingMessage(sessionStorage, "ses_1")).toBeUndefined();
    sessionStorage.setItem(pendingMessageKey, "ses_1|");
    expect(takePendingMessage(sessionStorage, "ses_1")).toBeUndefined();
  });
});
