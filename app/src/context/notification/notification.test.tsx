import { render } from "@solidjs/testing-library";
import { createStore } from "solid-js/store";
import { beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (event: { name: string; details: { type: string; properties: Record<string, unknown> } }) => void;
const listeners: Listener[] = [];
const notify = vi.fn(async () => {});
const sessions = [
  { id: "ses_1", title: "Fix the build" },
  { id: "ses_2", title: "Subtask", parentID: "ses_1" },
];

vi.mock("@solidjs/router", () => ({ useParams: () => ({}) }));
vi.mock("@velmor/ui/src/sounds/sounds", () => ({ playSound: vi.fn(), soundSrc: (id: string) => id }));
vi.mock("../global-sdk/global-sdk", () => ({
  useGlobalSDK: () => ({ event: { listen: (listener: Listener) => listeners.push(listener) } }),
}));
vi.mock("../global-sync/global-sync", () => ({
  useGlobalSync: () => ({ child: () => [{ session: sessions }] }),
}));
vi.mock("../settings/settings", () => ({
  useSettings: () => ({
    sounds: { agent: () => "staplebops-01", errors: () => "nope-03" },
    notifications: { agent: () => true, errors: () => false },
  }),
}));
vi.mock("../../i18n", () => ({ useLanguage: () => ({ t: (key: string) => key }) }));
vi.mock("../../utils/persist", () => ({
  Persist: { global: (key: string) => key },
  persisted: (_target: string, store: ReturnType<typeof createStore>) => [store[0], store[1], undefined, () => true],
}));
vi.mock("../platform", () => ({ usePlatform: () => ({ notify }) }));

const { NotificationProvider, useNotification } = await import("./notification");

function mount() {
  let value!: ReturnType<typeof useNotification>;
  render(() => (
    <NotificationProvider>
      {(() => {
        value = useNotification();
        return null;
      })()}
    </NotificationProvider>
  ));
  return value;
}

const idle = (sessionID: string) => ({ name: "/p", details: { type: "session.idle", properties: { sessionID } } });

describe("Notification context", () => {
  beforeEach(() => {
    listeners.length = 0;
    notify.mockClear();
  });

  it("records a finished turn of a root session as unseen and notifies with a link to it", () => {
    const notification = mount();
    listeners.forEach((listen) => listen(idle("ses_1")));
    expect(notification.session.unseen("ses_1")).toHaveLength(1);
    expect(notification.project.unseen("/p")).toHaveLength(1);
    expect(notify).toHaveBeenCalledWith(
      "notification.session.responseReady.title",
      "Fix the build",
      "/L3A/session/ses_1",
    );
  });

  it("ignores child sessions and forgets unseen records once the session is viewed", () => {
    const notification = mount();
    listeners.forEach((listen) => listen(idle("ses_2")));
    expect(notification.session.unseen("ses_2")).toHaveLength(0);
    listeners.forEach((listen) => listen(idle("ses_1")));
    notification.session.markViewed("ses_1");
    expect(notification.session.unseen("ses_1")).toHaveLength(0);
    expect(notify).toHaveBeenCalledTimes(1);
  });

  it("records errors without a desktop notification while error notifications are off", () => {
    const notification = mount();
    listeners.forEach((listen) =>
      listen({ name: "/p", details: { type: "session.error", properties: { error: "boom" } } }),
    );
    expect(notification.session.unseen("global")).toHaveLength(1);
    expect(notify).not.toHaveBeenCalled();
  });
});
