// Test support: the online services answering from a table ("METHOD /path"), through the
// account module's fetch, with every request recorded.
import { setOnlineFetch } from "./online-fetch";

export type ServiceAnswer = unknown | ((request: { url: URL; body: unknown; headers: Headers }) => unknown);

export function fakeServices(answers: Record<string, ServiceAnswer>) {
  const requests: Array<{ key: string; url: URL; body: unknown; headers: Headers }> = [];
  setOnlineFetch(async (input, init) => {
    const url = new URL(String(input));
    const key = `${init?.method ?? "GET"} ${url.pathname}`;
    const body = init?.body ? JSON.parse(String(init.body)) : undefined;
    const headers = new Headers(init?.headers);
    requests.push({ key, url, body, headers });
    const entry = answers[key];
    const answer =
      typeof entry === "function" ? await (entry as (request: unknown) => unknown)({ url, body, headers }) : entry;
    if (answer instanceof Error) throw answer;
    if (answer instanceof Response) return answer;
    if (answer === undefined)
      return Response.json({ success: false, message: `No such route: ${key}` }, { status: 404 });
    return Response.json(answer);
  });
  return { requests, count: (key: string) => requests.filter((request) => request.key === key).length };
}
