import { describe, expect, it } from "vitest";

import {
  indexUnseen,
  maxNotificationAgeMs,
  notificationForEvent,
  pruneNotifications,
  type NotificationInputs,
  type NotificationRecord,
} from "./notification-rules";

const now = 1_800_000_000_000;
const texts: Record<string, string> = {
  "notification.session.responseReady.title": "Response ready",
  "notification.session.error.title": "Session error",
  "notification.session.error.fallbackDescription": "An error occurred",
};

function inputs(overrides: Partial<NotificationInputs> = {}): NotificationInputs {
  const sessions: Record<string, { title?: string; parentID?: string }> = {
    ses_root: { title: "Fix the build" },
    ses_child: { title: "Subtask", parentID: "ses_root" },
  };
  return {
    now,
    findSession: (_, id) => sessions[id],
    route: {},
    sounds: { agent: "staplebops-01", errors: "nope-03" },
    notifications: { agent: true, errors: false },
    t: (key) => texts[key] ?? key,
    encodeDirectory: (directory) => `b64(${directory})`,
    ...overrides,
  };
}

describe("notificationForEvent", () => {
  it("a finished turn of a root session plays, records and notifies", () => {
    expect(
      notificationForEvent("/p", { type: "session.idle", properties: { sessionID: "ses_root" } }, inputs()),
    ).toEqual({
      sound: "staplebops-01",
      record: { directory: "/p", time: now, viewed: false, type: "turn-complete", session: "ses_root" },
      notify: { title: "Response ready", body: "Fix the build", link: "/b64(/p)/session/ses_root" },
    });
  });

  it.each([
    ["session.idle", { sessionID: "ses_child" }],
    ["session.error", { sessionID: "ses_child", error: "boom" }],
    ["session.updated", { sessionID: "ses_root" }],
  ])("%s of %j produces nothing", (type, properties) => {
    expect(notificationForEvent("/p", { type, properties }, inputs())).toBeUndefined();
  });

  it("records the session being looked at as viewed, and still plays", () => {
    const outcome = notificationForEvent(
      "/p",
      { type: "session.idle", properties: { sessionID: "ses_root" } },
      inputs({ route: { directory: "/p", sessionID: "ses_root" } }),
    );
    expect(outcome?.record.viewed).toBe(true);
    expect(outcome?.sound).toBe("staplebops-01");
  });

  it("an unknown session stands in with its identifier", () => {
    const outcome = notificationForEvent("/q", { type: "session.idle", properties: { sessionID: "ses_x" } }, inputs());
    expect(outcome?.notify?.body).toBe("ses_x");
  });

  it("an error without a session goes under global and links to the directory", () => {
    const outcome = notificationForEvent(
      "/p",
      { type: "session.error", properties: { error: { name: "APIError" } } },
      inputs({ notifications: { agent: false, errors: true } }),
    );
    expect(outcome).toEqual({
      sound: "nope-03",
      record: {
        directory: "/p",
        time: now,
        viewed: false,
        type: "error",
        session: "global",
        error: { name: "APIError" },
      },
      notify: { title: "Session error", body: "An error occurred", link: "/b64(/p)" },
    });
  });

  it("errors raise no desktop notification while that setting is off", () => {
    const outcome = notificationForEvent(
      "/p",
      { type: "session.error", properties: { sessionID: "ses_root", error: "x" } },
      inputs(),
    );
    expect(outcome?.sound).toBe("nope-03");
    expect(outcome?.record.session).toBe("ses_root");
    expect(outcome?.notify).toBeUndefined();
  });

  it("an error of an unknown session shows a text error as its body", () => {
    const outcome = notificationForEvent(
      "/p",
      { type: "session.error", properties: { sessionID: "ses_gone", error: "Rate limited" } },
      inputs({ notifications: { agent: false, errors: true } }),
    );
    expect(outcome?.notify).toEqual({
      title: "Session error",
      body: "Rate limited",
      link: "/b64(/p)/session/ses_gone",
    });
  });
});

describe("pruneNotifications and indexUnseen", () => {
  const record = (time: number, session = "s", viewed = false): NotificationRecord => ({
    directory: "/p",
    time,
    viewed,
    type: "turn-complete",
    session,
  });

  it("drops records older than 30 days and keeps the newest 500", () => {
    const old = record(now - maxNotificationAgeMs - 86_400_000);
    const many = Array.from({ length: 501 }, (_, i) => record(now - 1000 + i));
    const pruned = pruneNotifications([old, ...many], now);
    expect(pruned).toHaveLength(500);
    expect(pruned[0]).toBe(many[1]);
    expect(pruned.at(-1)).toBe(many[500]);
  });

  it("indexes unseen records by session and by directory", () => {
    const index = indexUnseen([record(now, "a"), record(now, "a", true), record(now, "global")]);
    expect(index.session.get("a")).toHaveLength(1);
    expect(index.session.get("global")).toHaveLength(1);
    expect(index.directory.get("/p")).toHaveLength(2);
  });
});
