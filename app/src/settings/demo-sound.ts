import { playSound } from "@velmor/ui/src/sounds";

let stop: (() => void) | undefined;
let timer: ReturnType<typeof setTimeout> | undefined;

/** One preview at a time: the playing one stops, and only a choice that rests 100 ms plays. */
export function playDemoSound(src: string | undefined) {
  stop?.();
  stop = undefined;
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    stop = playSound(src);
  }, 100);
}
