// The message centre of the product's online services. Every call is silent on failure: the
// caller gets an empty result and the user sees no error.
import { serviceBase } from "../utils/online-services";
import { getMsgToken } from "./stored-auth";

export interface MessageRecord {
  id: string | number;
  title: string;
  body: string;
  created_at: string;
  is_read: boolean;
}

export interface MessagePage {
  total: number;
  items: MessageRecord[];
}

type Fetch = typeof globalThis.fetch;

function request(fetch: Fetch, path: string, method: "GET" | "POST" = "GET") {
  return fetch(serviceBase("/msg-api") + path, {
    method,
    headers: { "Content-Type": "application/json", "X-Velmor-Token": getMsgToken() },
  });
}

export async function fetchMessages(fetch: Fetch, page = 1, size = 10): Promise<MessagePage> {
  try {
    const answer = (await (await request(fetch, `/messages?page=${page}&size=${size}`)).json()) as {
      success?: boolean;
      data?: MessagePage;
    };
    if (answer.success && answer.data && Array.isArray(answer.data.items)) return answer.data;
  } catch {
    // Silent: an empty page.
  }
  return { total: 0, items: [] };
}

export async function markMsgRead(fetch: Fetch, id: string | number): Promise<void> {
  await request(fetch, `/messages/${encodeURIComponent(String(id))}/read`, "POST").catch(() => undefined);
}

export async function markAllMsgRead(fetch: Fetch): Promise<void> {
  await request(fetch, "/mark-all-read", "POST").catch(() => undefined);
}

/** The number of unread messages; 0 on any failure, and without asking when nobody is signed in. Never rejects. */
export async function fetchUnreadCount(fetch: Fetch): Promise<number> {
  if (!getMsgToken()) return 0;
  try {
    const answer = (await (await request(fetch, "/unread-count")).json()) as {
      success?: boolean;
      data?: { count?: unknown };
    };
    const count = answer.success ? Number(answer.data?.count) : 0;
    return Number.isFinite(count) && count > 0 ? count : 0;
  } catch {
    return 0;
  }
}
