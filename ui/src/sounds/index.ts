export { SOUND_OPTIONS, defaultSounds, playSound, soundSrc, type SoundOption } from "./sounds";
export {
  indexUnseen,
  maxNotificationAgeMs,
  maxNotifications,
  notificationForEvent,
  pruneNotifications,
  type NotificationIndex,
  type NotificationInputs,
  type NotificationOutcome,
  type NotificationRecord,
  type NotificationType,
  type SessionEvent,
} from "./notification-rules";
