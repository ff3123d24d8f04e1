// Test support: an engine stand-in answering from a table, the store providers mounted on it, and
// what the tests read back from the stores.
import { render } from "@solidjs/testing-library";
import type { JSX } from "solid-js";
import { vi } from "vitest";
import { LanguageProvider } from "../../i18n";
import { GlobalSDKProvider } from "../global-sdk/global-sdk";
import { memoryFiles } from "../../utils/memory-files";
import { PlatformProvider, type Platform } from "../platform";
import { ServerProvider } from "../server/server";
import { GlobalSyncProvider } from "./global-sync";
import type { MessagePart } from "./types";

/** An answer may be a function of the request's address, so a test can hold it back or count it. */
export type Answer = unknown | ((url: URL) => unknown);

/** An engine that answers from a table ("METHOD /path") and lets the test push events on its stream. */
export function fakeEngine(answers: Record<string, Answer>) {
  const encoder = new TextEncoder();
  let stream: ReadableStreamDefaultController<Uint8Array> | undefined;
  const requests: string[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL) => {
    const request = input as Request;
    const url = new URL(request.url);
    requests.push(`${request.method} ${url.pathname}`);
    if (url.pathname === "/global/event") {
      const body = new ReadableStream<Uint8Array>({ start: (controller) => void (stream = controller) });
      return new Response(body, { headers: { "Content-Type": "text/event-stream" } });
    }
    const entry = answers[`${request.method} ${url.pathname}`];
    const answer = typeof entry === "function" ? await (entry as (url: URL) => unknown)(url) : entry;
    if (answer instanceof Error) throw answer;
    if (answer === undefined)
      return Response.json({ name: "NotFound", data: { message: `no ${url.pathname}` } }, { status: 404 });
    return Response.json(answer);
  });
  return {
    fetch: fetch as typeof globalThis.fetch,
    requests,
    send: (event: unknown) => stream?.enqueue(encoder.encode(`data: ${JSON.stringify(event)}\n\n`)),
    ping: () => stream?.enqueue(encoder.encode(": ping\n\n")),
    end: () => stream?.close(),
  };
}

/** Mounts platform, language, server, event stream and sync store around `children`, on the fake engine. */
export function mountStores(
  engine: ReturnType<typeof fakeEngine>,
  children: () => JSX.Element,
  stored: Record<string, Record<string, string>> = {},
) {
  const { storage } = memoryFiles(stored);
  const platform = { platform: "desktop", version: "test", storage, fetch: engine.fetch } as unknown as Platform;
  const view = render(() => (
    <PlatformProvider value={platform}>
      <LanguageProvider store={{ read: () => ({ locale: "en" }), write: () => undefined }}>
        <ServerProvider defaultUrl="http://127.0.0.1:4096">
          <GlobalSDKProvider>
            <GlobalSyncProvider>{children()}</GlobalSyncProvider>
          </GlobalSDKProvider>
        </ServerProvider>
      </LanguageProvider>
    </PlatformProvider>
  ));
  return { view, storage };
}

/** A part's text, for the text and reasoning parts that have one. */
export const textOf = (part: MessagePart | undefined) => (part && "text" in part ? part.text : undefined);
