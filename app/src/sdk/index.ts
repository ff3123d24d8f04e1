export { createFernwickClient, directoryHeader, FernwickClient, type FernwickClientOptions } from "./client";
export { Binary, type SearchResult } from "./binary";
export { base64Decode, base64Encode, decode64 } from "./encode";
export { isTransientError, retry, type RetryOptions } from "./retry";
