// What the session events of the global stream turn into: a sound, a notification record and,
// when allowed, a desktop notification. Pure, so the Notification context only wires it up.

export type NotificationType = "turn-complete" | "error";

export interface NotificationRecord {
  directory: string;
  time: number;
  viewed: boolean;
  type: NotificationType;
  session: string;
  error?: unknown;
}

export const maxNotifications = 500;
export const maxNotificationAgeMs = 2_592_000_000;

/** Drops records older than 30 days, then keeps the newest 500. */
export function pruneNotifications(list: readonly NotificationRecord[], now: number): NotificationRecord[] {
  const fresh = list.filter((record) => record.time >= now - maxNotificationAgeMs);
  return fresh.length > maxNotifications ? fresh.slice(fresh.length - maxNotifications) : fresh;
}

export interface NotificationIndex {
  session: Map<string, NotificationRecord[]>;
  directory: Map<string, NotificationRecord[]>;
}

/** Unseen records per session identifier and per directory. */
export function indexUnseen(list: readonly NotificationRecord[]): NotificationIndex {
  const index: NotificationIndex = { session: new Map(), directory: new Map() };
  const add = (map: Map<string, NotificationRecord[]>, key: string, record: NotificationRecord) => {
    const bucket = map.get(key);
    if (bucket) bucket.push(record);
    else map.set(key, [record]);
  };
  for (const record of list) {
    if (record.viewed) continue;
    if (record.session) add(index.session, record.session, record);
    if (record.directory) add(index.directory, record.directory, record);
  }
  return index;
}

export interface SessionEvent {
  type: string;
  properties?: { sessionID?: string; error?: unknown } & Record<string, unknown>;
}

export interface NotificationInputs {
  now: number;
  /** The session as the directory's store knows it, without loading it. */
  findSession: (directory: string, sessionID: string) => { title?: string; parentID?: string } | undefined;
  /** The route's decoded directory and session identifier. */
  route: { directory?: string; sessionID?: string };
  sounds: { agent?: string; errors?: string };
  notifications: { agent: boolean; errors: boolean };
  t: (key: string) => string;
  encodeDirectory: (directory: string) => string;
}

export interface NotificationOutcome {
  /** Sound id to play. */
  sound?: string;
  record: NotificationRecord;
  notify?: { title: string; body: string; link: string };
}

function viewedNow(inputs: NotificationInputs, directory: string, sessionID: string | undefined): boolean {
  const { route } = inputs;
  return route.directory === directory && !!route.sessionID && !!sessionID && route.sessionID === sessionID;
}

/** The outcome of one event of directory `directory`; nothing for other events and child sessions. */
export function notificationForEvent(
  directory: string,
  event: SessionEvent,
  inputs: NotificationInputs,
): NotificationOutcome | undefined {
  const properties = event.properties ?? {};
  const sessionID = typeof properties.sessionID === "string" ? properties.sessionID : undefined;

  if (event.type === "session.idle") {
    if (!sessionID) return undefined;
    const session = inputs.findSession(directory, sessionID);
    if (session?.parentID) return undefined;
    const link = `/${inputs.encodeDirectory(directory)}/session/${sessionID}`;
    return {
      sound: inputs.sounds.agent,
      record: {
        directory,
        time: inputs.now,
        viewed: viewedNow(inputs, directory, sessionID),
        type: "turn-complete",
        session: sessionID,
      },
      notify: inputs.notifications.agent
        ? { title: inputs.t("notification.session.responseReady.title"), body: session?.title ?? sessionID, link }
        : undefined,
    };
  }

  if (event.type === "session.error") {
    const session = sessionID ? inputs.findSession(directory, sessionID) : undefined;
    if (session?.parentID) return undefined;
    const record: NotificationRecord = {
      directory,
      time: inputs.now,
      viewed: viewedNow(inputs, directory, sessionID),
      type: "error",
      session: sessionID ?? "global",
    };
    if ("error" in properties) record.error = properties.error;
    const base = `/${inputs.encodeDirectory(directory)}`;
    const body =
      session?.title ??
      (typeof properties.error === "string"
        ? properties.error
        : inputs.t("notification.session.error.fallbackDescription"));
    return {
      sound: inputs.sounds.errors,
      record,
      notify: inputs.notifications.errors
        ? {
            title: inputs.t("notification.session.error.title"),
            body,
            link: sessionID ? `${base}/session/${sessionID}` : base,
          }
        : undefined,
    };
  }

  return undefined;
}
