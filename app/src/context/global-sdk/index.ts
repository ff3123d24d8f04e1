export { GlobalSDKProvider, useGlobalSDK, type GlobalEmitter } from "./global-sdk";
export { coalescingKey, createEventQueue, type QueuedEvent, type ServerEvent } from "./event-queue";
export { runEventStream } from "./event-stream";
