// The records client of the online skills service.
import { serviceBase } from "../utils/online-services";

export interface SkillRecord {
  id: string;
  name: string;
  description: string;
  scenario?: string;
  content: string;
  submitter: string;
  tags: string[];
  downloads?: number;
}

export interface SkillList {
  items: SkillRecord[];
}

export interface ListOptions {
  page?: number;
  perPage?: number;
  filter?: string;
  sort?: string;
}

export const requestTimeoutMs = 10_000;
export const errorBodyTimeoutMs = 2_000;
export const timeoutMessage = "Request timeout — Rurivi Rorid server may be offline";

type Fetch = typeof globalThis.fetch;

async function errorDetail(response: Response): Promise<string> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<undefined>((resolve) => (timer = setTimeout(() => resolve(undefined), errorBodyTimeoutMs)));
  const text = await Promise.race([response.text().catch(() => undefined), late]).finally(() => clearTimeout(timer));
  if (text === undefined) return response.statusText || "";
  try {
    const parsed = JSON.parse(text) as { message?: unknown; data?: unknown };
    const message = typeof parsed?.message === "string" && parsed.message ? parsed.message : undefined;
    // An empty `data` object, which the records service sends with most errors, adds nothing.
    const data = parsed?.data === undefined || parsed?.data === null ? undefined : JSON.stringify(parsed.data);
    const useful = data && data !== "{}" ? data : undefined;
    return [message, useful].filter(Boolean).join(" ");
  } catch {
    return text;
  }
}

/** A request that gives up after `limit` ms; an error status becomes an error with the service's detail. */
export async function fetchWithTimeout(
  fetcher: Fetch,
  url: string,
  init: RequestInit = {},
  limit = requestTimeoutMs,
): Promise<Response> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limit);
  try {
    const response = await fetcher(url, { ...init, signal: controller.signal });
    if (!response.ok) {
      const detail = await errorDetail(response);
      throw new Error(`Skills API error: ${response.status}${detail ? ` — ${detail}` : ""}`);
    }
    return response;
  } catch (error) {
    if (timedOut) throw new Error(timeoutMessage);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export class SkillsPlazaClient {
  constructor(
    readonly base: string,
    private readonly fetcher: Fetch,
  ) {}

  private records(suffix = "") {
    return `${this.base}/api/collections/skills/records${suffix}`;
  }

  async list(options: ListOptions = {}): Promise<SkillList> {
    const query = new URLSearchParams();
    query.set("page", String(options.page ?? 1));
    query.set("perPage", String(options.perPage ?? 20));
    if (options.filter) query.set("filter", options.filter);
    if (options.sort) query.set("sort", options.sort);
    const response = await fetchWithTimeout(this.fetcher, `${this.records("?")}${query.toString()}`);
    return (await response.json()) as SkillList;
  }

  async get(id: string): Promise<SkillRecord> {
    const response = await fetchWithTimeout(this.fetcher, this.records(`/${encodeURIComponent(id)}`));
    return (await response.json()) as SkillRecord;
  }

  async create(record: Omit<SkillRecord, "id" | "downloads">): Promise<SkillRecord> {
    const response = await fetchWithTimeout(this.fetcher, this.records(), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ ...record, downloads: 0 }),
    });
    return (await response.json()) as SkillRecord;
  }

  async incrementDownloads(id: string): Promise<void> {
    const record = await this.get(id);
    await fetchWithTimeout(this.fetcher, this.records(`/${encodeURIComponent(id)}`), {
      method: "PATCH",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ downloads: (typeof record.downloads === "number" ? record.downloads : 0) + 1 }),
    });
  }
}

let shared: SkillsPlazaClient | undefined;

/**
 * The page's one client. Inside the desktop shell it reaches the service through the shell's HTTP
 * facility (`desktopFetch`); in a plain browser it asks the page's own origin.
 */
export function skillsPlazaClient(desktopFetch: Fetch): SkillsPlazaClient {
  if (shared) return shared;
  const inShell = typeof window !== "undefined" && !!window.__FRAMEWORK__;
  shared = inShell
    ? new SkillsPlazaClient(serviceBase("/skills-api"), desktopFetch)
    : new SkillsPlazaClient("/skills-api", (input, init) => globalThis.fetch(input, init));
  return shared;
}
