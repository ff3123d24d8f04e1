// Clip files stay files: the page holds their addresses, and the sound data loads only when one plays.
const clips = import.meta.glob<string>("./clips/*.aac", { eager: true, import: "default", query: "?no-inline" });

export interface SoundOption {
  id: string;
  /** Translation key of the label. */
  label: string;
  src: string;
}

const families: Array<[family: string, count: number]> = [
  ["alert", 10],
  ["bip-bop", 10],
  ["staplebops", 7],
  ["nope", 12],
  ["yup", 6],
];

/** The sounds the settings offer, in the order of their lists. */
export const SOUND_OPTIONS: readonly SoundOption[] = families.flatMap(([family, count]) =>
  Array.from({ length: count }, (_, index) => {
    const number = String(index + 1).padStart(2, "0");
    const id = `${family}-${number}`;
    return { id, label: `sound.option.${family.replace("-", "")}${number}`, src: clips[`./clips/${id}.aac`] };
  }),
);

export const defaultSounds = { agent: "staplebops-01", permissions: "staplebops-02", errors: "nope-03" } as const;

const byId = new Map(SOUND_OPTIONS.map((option) => [option.id, option.src]));

/** The clip URL of a known sound id. */
export function soundSrc(id: string | undefined): string | undefined {
  return id === undefined ? undefined : byId.get(id);
}

/**
 * Starts a clip and answers a function that stops it. Nothing happens (and nothing is answered)
 * without audio support or without a source; a refusal to play is ignored.
 */
export function playSound(src: string | undefined): (() => void) | undefined {
  if (!src || typeof Audio === "undefined") return undefined;
  let audio: HTMLAudioElement;
  try {
    audio = new Audio(src);
    const started = audio.play();
    if (started && typeof started.catch === "function") started.catch(() => {});
  } catch {
    return undefined;
  }
  return () => {
    audio.pause();
    audio.currentTime = 0;
  };
}
