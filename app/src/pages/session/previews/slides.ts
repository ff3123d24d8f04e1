import { ARCHIVE_LIMITS, ArchiveLimitError, LimitedArchive, type ArchiveLimits } from "./archive-limits";
import { decodeXmlText, escapeHtml } from "./escape-html";
import { runWorkerTask, type WorkerFactory } from "./worker-task";

export type Slide = { title?: string; lines: string[] };

const SLIDE_ENTRY = /^ppt\/slides\/slide\d+\.xml$/;
const collator = new Intl.Collator(undefined, { numeric: true });

/** How long a presentation may take to read before its worker is ended. */
export const SLIDES_TIMEOUT_MS = 20_000;

/** The names of the slide entries, in slide order (slide2 before slide10). */
export function slideEntryNames(names: readonly string[]): string[] {
  return names.filter((name) => SLIDE_ENTRY.test(name)).sort(collator.compare);
}

/** The texts of a slide's `<a:t>` runs, decoded and trimmed, empty ones dropped. */
export function slideTexts(xml: string): Slide {
  const texts: string[] = [];
  for (const match of xml.matchAll(/<a:t(?:\s[^>]*)?>([\s\S]*?)<\/a:t>/g)) {
    const text = decodeXmlText(match[1] ?? "").trim();
    if (text) texts.push(text);
  }
  const [title, ...lines] = texts;
  return { title, lines };
}

/** Reads every slide of a presentation archive in order, within the limits. */
export async function readSlides(bytes: Uint8Array, limits: ArchiveLimits = ARCHIVE_LIMITS): Promise<Slide[]> {
  const archive = await LimitedArchive.open(bytes, "presentation", limits);
  try {
    const byName = new Map(archive.entries.map((entry) => [entry.filename, entry]));
    const names = slideEntryNames([...byName.keys()]);
    if (names.length > limits.parts)
      throw new ArchiveLimitError(`The presentation has more than ${limits.parts} slides and is not previewed.`);
    const slides: Slide[] = [];
    for (const name of names) slides.push(slideTexts(await archive.text(byName.get(name)!)));
    return slides;
  } finally {
    await archive.close();
  }
}

const defaultWorker: WorkerFactory = () =>
  new Worker(new URL("./slides-worker.ts", import.meta.url), { type: "module" });

/** Reads the slides in a fresh worker; rejects with a readable text on failure or when it runs too long. */
export function readSlidesInWorker(
  bytes: Uint8Array,
  options: { timeoutMs?: number; createWorker?: WorkerFactory } = {},
): Promise<Slide[]> {
  return runWorkerTask<Slide[]>(options.createWorker ?? defaultWorker, bytes, options.timeoutMs ?? SLIDES_TIMEOUT_MS, {
    tooLong: "The presentation took too long to open.",
    failed: "The presentation could not be read.",
  });
}

const STYLE = `
  * { box-sizing: border-box; }
  body { margin: 0; padding: 24px; background: #f3f4f6; color: #111827;
    font: 14px/1.6 -apple-system, BlinkMacSystemFont, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif; }
  h1 { text-align: center; font-size: 16px; font-weight: 600; color: #374151; margin: 0 0 16px; }
  .slides { display: flex; flex-direction: column; gap: 16px; }
  .slide { background: #fff; border: 1px solid #e5e7eb; border-radius: 8px; padding: 20px; display: flex; gap: 16px; }
  .number { flex: none; width: 32px; height: 32px; border-radius: 50%; background: #eff6ff; color: #2563eb;
    display: flex; align-items: center; justify-content: center; font-weight: 600; font-size: 13px; }
  .content { min-width: 0; }
  .title { font-size: 18px; font-weight: 700; color: #111827; margin: 2px 0 8px; }
  .line { font-size: 14px; color: #374151; margin: 4px 0; white-space: pre-wrap; overflow-wrap: anywhere; }
  .empty { font-style: italic; color: #9ca3af; }
  ::selection { background: #3b82f6; color: #fff; }
`;

/** The slides as one complete HTML document of cards. */
export function slidesDocument(slides: readonly Slide[]): string {
  const cards = slides.map((slide, index) => {
    const title = slide.title ? `<div class="title">${escapeHtml(slide.title)}</div>` : "";
    const lines = slide.lines.length
      ? slide.lines.map((line) => `<div class="line">${escapeHtml(line)}</div>`).join("")
      : `<div class="line empty">(empty slide)</div>`;
    return `<section class="slide"><div class="number">${index + 1}</div><div class="content">${title}${lines}</div></section>`;
  });
  return `<!doctype html><html><head><meta charset="utf-8"><style>${STYLE}</style></head><body><h1>${slides.length} slides</h1><div class="slides">${cards.join("")}</div></body></html>`;
}
