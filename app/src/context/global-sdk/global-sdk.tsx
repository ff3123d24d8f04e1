import type { GlobalEmitter as Emitter } from "@solid-primitives/event-bus";
import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { batch, onCleanup } from "solid-js";
import { createFernwickClient } from "../../sdk/client";
import { usePlatform } from "../platform";
import { useServer } from "../server/server";
import { createEventQueue, type ServerEvent } from "./event-queue";
import { runEventStream } from "./event-stream";
import { createIsolatedEmitter } from "./isolated-emitter";

export type GlobalEmitter = Emitter<Record<string, ServerEvent>>;

export const { provider: GlobalSDKProvider, use: useGlobalSDK } = createSimpleContext({
  name: "GlobalSDK",
  init: () => {
    const server = useServer();
    const platform = usePlatform();
    const url = server.url;
    const emitter = createIsolatedEmitter<Record<string, ServerEvent>>();
    const reconnectHandlers = new Set<() => void>();
    const abort = new AbortController();

    const queue = createEventQueue({ deliver: (event) => emitter.emit(event.name, event.payload), batch });
    const eventClient = createFernwickClient({ baseUrl: url, fetch: platform.fetch, signal: abort.signal });

    void runEventStream({
      signal: abort.signal,
      push: queue.push,
      ended: queue.flush,
      reconnected: () => reconnectHandlers.forEach((handler) => handler()),
      serverBack: (notice) => platform.onServerRestart?.(notice) ?? (() => undefined),
      open: ({ signal, lastEventId, onSseEvent, onSseError }) =>
        eventClient.global.event({
          signal,
          headers: lastEventId ? { "Last-Event-ID": lastEventId } : undefined,
          sseMaxRetryAttempts: 1,
          onSseEvent,
          onSseError,
        }) as Promise<{ stream: AsyncIterable<unknown> }>,
    });

    onCleanup(() => {
      abort.abort();
      queue.flush();
    });

    return {
      url,
      client: createFernwickClient({ baseUrl: url, fetch: platform.fetch, throwOnError: true }),
      event: emitter,
      /** Runs the handler each time the stream stands after a loss or a failed start, so stores can catch up. */
      onReconnect(handler: () => void) {
        reconnectHandlers.add(handler);
        onCleanup(() => reconnectHandlers.delete(handler));
      },
    };
  },
});
