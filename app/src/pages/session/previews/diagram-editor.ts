import { onlineServicesOrigin, PRODUCT_ONLINE_SERVICES } from "../../../utils/online-services";

/** The public diagram editor embedded by the diagram preview. */
export const DIAGRAM_EDITOR_PAGE = "https://embed.diagrams.net/";

export const DIAGRAM_EDITOR_QUERY = "embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0";

export const EMPTY_DIAGRAM = '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/></root></mxGraphModel>';

/**
 * The editor page's address. When the shell points the online services at a local stand-in, the
 * editor is looked for there too (under `/drawio/`), so offline runs and tests never leave the machine.
 */
export function diagramEditorUrl(): string {
  const services = onlineServicesOrigin();
  const page = services === PRODUCT_ONLINE_SERVICES ? DIAGRAM_EDITOR_PAGE : `${services}/drawio/`;
  return `${page}?${DIAGRAM_EDITOR_QUERY}`;
}

/**
 * The editor frame's sandbox: the editor is another site's page and keeps its own origin for its
 * scripts, storage, help pages and exports; it never gets the app's origin, top-level navigation or
 * the pointer lock.
 */
export const DIAGRAM_EDITOR_SANDBOX =
  "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox allow-downloads allow-modals";

const CONSENT_KEY = "velmor-diagram-editor-consent";

type ConsentStorage = Pick<Storage, "getItem" | "setItem">;

function storage(): ConsentStorage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/** Whether the user has agreed that diagrams go to the editor page of `origin`. */
export function hasEditorConsent(origin: string, store: ConsentStorage | undefined = storage()): boolean {
  try {
    const value: unknown = JSON.parse(store?.getItem(CONSENT_KEY) ?? "[]");
    return Array.isArray(value) && value.includes(origin);
  } catch {
    return false;
  }
}

/** Remembers that the user has agreed that diagrams go to the editor page of `origin`. */
export function giveEditorConsent(origin: string, store: ConsentStorage | undefined = storage()): void {
  if (!store || hasEditorConsent(origin, store)) return;
  let list: string[] = [];
  try {
    const value: unknown = JSON.parse(store.getItem(CONSENT_KEY) ?? "[]");
    if (Array.isArray(value)) list = value.filter((item): item is string => typeof item === "string");
  } catch {
    // A broken entry is replaced.
  }
  try {
    store.setItem(CONSENT_KEY, JSON.stringify([...list, origin]));
  } catch {
    // Storage refused: the consent holds for this preview only and is asked again next time.
  }
}

export type EditorEvent = { event: "init" } | { event: "save"; xml: string } | { event: "exit" };

/**
 * The editor's message, or undefined when it came from another window or origin or does not parse.
 * The editor speaks JSON texts; anything else is ignored.
 */
export function editorEvent(
  event: MessageEvent,
  frame: Window | null | undefined,
  origin: string,
): EditorEvent | undefined {
  if (!frame || event.source !== frame || event.origin !== origin || typeof event.data !== "string") return undefined;
  let data: { event?: unknown; xml?: unknown };
  try {
    data = JSON.parse(event.data);
  } catch {
    return undefined;
  }
  if (!data || typeof data !== "object") return undefined;
  if (data.event === "init" || data.event === "exit") return { event: data.event };
  if (data.event === "save" && typeof data.xml === "string") return { event: "save", xml: data.xml };
  return undefined;
}

/** The JSON text that loads a diagram into the editor; an empty file opens an empty diagram. */
export function loadMessage(xml: string): string {
  return JSON.stringify({ action: "load", autosave: 0, xml: xml || EMPTY_DIAGRAM });
}
