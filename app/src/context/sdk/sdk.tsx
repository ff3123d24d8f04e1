import { createSimpleContext } from "@velmor/ui/src/context/helper";
import { createEffect, createMemo, on } from "solid-js";
import { createFernwickClient } from "../../sdk/client";
import type { ServerEvent } from "../global-sdk/event-queue";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { createIsolatedEmitter } from "../global-sdk/isolated-emitter";
import { usePlatform } from "../platform";

export const { provider: SDKProvider, use: useSDK } = createSimpleContext({
  name: "SDK",
  init: (props: { directory: string }) => {
    const globalSDK = useGlobalSDK();
    const platform = usePlatform();
    const client = createMemo(() =>
      createFernwickClient({
        baseUrl: globalSDK.url,
        fetch: platform.fetch,
        directory: props.directory,
        throwOnError: true,
      }),
    );
    const event = createIsolatedEmitter<Record<string, ServerEvent>>();
    // The subscription follows the folder: the effect's clean-up releases the old folder's channel.
    createEffect(
      on(
        () => props.directory,
        (directory) => void globalSDK.event.on(directory, (payload) => event.emit(payload.type, payload)),
      ),
    );
    return {
      get directory() {
        return props.directory;
      },
      url: globalSDK.url,
      get client() {
        return client();
      },
      event,
    };
  },
});
