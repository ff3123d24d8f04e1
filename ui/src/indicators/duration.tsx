// The time a turn takes. Apart from the other indicators, which the sidebar shows from the start:
// only the session page counts time, and the date library it needs is loaded with that page.
import { Duration } from "luxon";
import { createSignal, onCleanup, type JSX } from "solid-js";

import { useI18n } from "../i18n/context";
import { intlLocale } from "../i18n/intl-locale";

interface Styled {
  class?: string;
  classList?: Record<string, boolean | undefined>;
}

/**
 * The time a turn takes, in the interface language ("12s", "1m, 15s"; "16 ث" in Arabic): the
 * running count and the finished figure read alike.
 */
export function formatDuration(milliseconds: number, locale: string): string {
  const seconds = Math.max(0, Math.round(milliseconds / 1000));
  const duration =
    seconds > 60
      ? Duration.fromObject({ minutes: Math.floor(seconds / 60), seconds: seconds % 60 })
      : Duration.fromObject({ seconds });
  const text = duration
    .normalize()
    .reconfigure({ locale: intlLocale(locale) })
    .toHuman({
      notation: "compact",
      unitDisplay: "narrow",
      compactDisplay: "short",
      showZeros: seconds === 0,
    } as Intl.NumberFormatOptions);
  return locale.startsWith("zh") ? text.replaceAll("、", "") : text;
}

export function ElapsedTimer(props: { startTime?: number } & Styled): JSX.Element {
  const i18n = useI18n();
  const start = props.startTime ?? Date.now();
  const [now, setNow] = createSignal(Date.now());
  const timer = setInterval(() => setNow(Date.now()), 1000);
  onCleanup(() => clearInterval(timer));
  return (
    <span data-component="elapsed-timer" class={props.class} classList={props.classList}>
      {formatDuration(now() - (props.startTime ?? start), i18n.locale())}
    </span>
  );
}
