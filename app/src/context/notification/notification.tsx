import { useParams } from "@solidjs/router";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import {
  indexUnseen,
  notificationForEvent,
  pruneNotifications,
  type NotificationRecord,
  type SessionEvent,
} from "@velmor/ui/src/sounds/notification-rules";
import { playSound, soundSrc } from "@velmor/ui/src/sounds/sounds";
import { createEffect, createMemo } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { useLanguage } from "../../i18n";
import { Binary } from "../../sdk/binary";
import { base64Encode, decode64 } from "../../sdk/encode";
import { Persist, persisted } from "../../utils/persist";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { useGlobalSync } from "../global-sync/global-sync";
import { usePlatform } from "../platform";
import { useSettings } from "../settings/settings";

const noRecords: NotificationRecord[] = [];

// Turns the end of a turn and session failures into a sound, a record the sidebar marks as
// unseen, and a desktop notification when the person allows it.
export const { provider: NotificationProvider, use: useNotification } = createSimpleContext({
  name: "Notification",
  init: () => {
    const globalSDK = useGlobalSDK();
    const globalSync = useGlobalSync();
    const platform = usePlatform();
    const settings = useSettings();
    const language = useLanguage();
    const params = useParams<{ dir?: string; id?: string }>();
    const [store, setStore, , ready] = persisted(
      Persist.global("notification", ["notification.v1"]),
      createStore<{ list: NotificationRecord[] }>({ list: [] }),
    );

    // Old and surplus records go once the stored list has loaded; later, on every append.
    let pruned = false;
    createEffect(() => {
      if (pruned || !ready()) return;
      pruned = true;
      setStore("list", (list) => pruneNotifications(list ?? [], Date.now()));
    });

    const findSession = (directory: string, sessionID: string) => {
      const [folder] = globalSync.child(directory, { bootstrap: false });
      const sessions = (folder.session ?? []) as Array<{ id: string; title?: string; parentID?: string }>;
      const hit = Binary.search(sessions, sessionID, (session) => session.id);
      return hit.found ? sessions[hit.index] : undefined;
    };

    globalSDK.event.listen(({ name, details }) => {
      const outcome = notificationForEvent(name, details as SessionEvent, {
        now: Date.now(),
        findSession,
        route: { directory: decode64(params.dir), sessionID: params.id },
        sounds: { agent: settings.sounds.agent(), errors: settings.sounds.errors() },
        notifications: { agent: settings.notifications.agent(), errors: settings.notifications.errors() },
        t: (key) => language.t(key),
        encodeDirectory: base64Encode,
      });
      if (!outcome) return;
      playSound(soundSrc(outcome.sound));
      setStore("list", (list) => pruneNotifications([...(list ?? []), outcome.record], outcome.record.time));
      if (outcome.notify) void platform.notify(outcome.notify.title, outcome.notify.body, outcome.notify.link);
    });

    const index = createMemo(() => indexUnseen(store.list ?? []));

    return {
      ready,
      session: {
        unseen: (sessionID: string) => index().session.get(sessionID) ?? noRecords,
        markViewed(sessionID: string) {
          setStore(
            "list",
            produce((list) => {
              for (const record of list ?? []) if (record.session === sessionID) record.viewed = true;
            }),
          );
        },
      },
      project: {
        unseen: (directory: string) => index().directory.get(directory) ?? noRecords,
      },
    };
  },
});
