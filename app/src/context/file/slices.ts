// Long work on the page in slices, so input and painting get a turn between them.

/** Runs stepped work to its end, giving the page a turn whenever a slice is used up. */
export async function inSlices<T>(steps: Generator<void, T>): Promise<T> {
  for (let step = steps.next(); ; step = steps.next()) {
    if (step.done) return step.value;
    if (sliceUsed()) await yieldToPage();
  }
}

/** How long one slice of work may hold the page before it lets input and painting through. */
export const sliceMs = 8;

// When the page last had a turn. Listings that arrive together (a thousand folders opened at once)
// share one slice between turns instead of each taking a slice of its own.
let turnStarted = 0;
let inTurn = false;

/** Whether the work since the page's last turn has used up a slice. */
export function sliceUsed(): boolean {
  if (!inTurn) {
    // The first sliced work since the page's last turn starts the slice.
    inTurn = true;
    turnStarted = performance.now();
    setTimeout(() => (inTurn = false), 0);
  }
  return performance.now() - turnStarted >= sliceMs;
}

/** Resolves after the page has had a turn: input, painting and other timers go first. */
export async function yieldToPage(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  turnStarted = performance.now();
}
