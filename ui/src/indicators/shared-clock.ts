/**
 * The spinners and the shimmering text move in steps of 50 ms on one clock shared by the page.
 *
 * Without a graphics device every frame in which anything moves costs the window a redraw and a
 * composite on the CPU, however small the change. Each square of a spinner pulses with its own period
 * and delay, so left to themselves the squares of two spinners and the shimmer change in nearly every
 * frame. On the shared clock every change falls on the same instants, twenty a second in all, and
 * WebKit draws nothing between them. The keyframes keep their easing; the step only samples it, finer
 * than the eye tells apart on a pulse of a few pixels or a soft gradient.
 */
export const animationStep = 50;

/** A time in seconds rounded to whole steps of the clock, so a period or delay keeps to its beat. */
export function onClockBeat(seconds: number): number {
  return (Math.round((seconds * 1000) / animationStep) * animationStep) / 1000;
}

/**
 * Puts the animations of the element an `animationstart` came from on the shared clock: each advances
 * in whole steps and counts its time from the page's start, so animations started at different
 * moments (a spinner in the sidebar, another in the turn) step together and pulse alike. Runs again
 * when an element's animations are made anew (shown again after being hidden). An animation shorter
 * than a step (motion reduced) is left as it is.
 */
export function stepOnSharedClock(event: AnimationEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  for (const animation of target.getAnimations()) {
    const effect = animation.effect;
    const duration = effect?.getComputedTiming().duration;
    if (!effect || typeof duration !== "number" || duration < animationStep) continue;
    const easing = `steps(${Math.round(duration / animationStep)})`;
    if (effect.getTiming().easing === easing && animation.startTime === 0) continue;
    effect.updateTiming({ easing });
    animation.startTime = 0;
  }
}
