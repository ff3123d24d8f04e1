// Where the product's online services live. The shell can point the page at another host (a local
// stand-in for offline runs and tests) through `window.__VELMOR__.onlineServicesUrl`; every service
// then hangs off that one origin.

type OnlineServicesGlobal = { __VELMOR__?: { onlineServicesUrl?: string } };

export const PRODUCT_ONLINE_SERVICES = "https://api.velmor.ai";
export const PRODUCT_SPEECH_SERVICE = "https://api.siliconflow.cn";
/** The product's website, opened from the help menu; the tour's video lives under it. */
export const websiteUrl = "https://velmor.app";

export type OnlineService = "/sms-api" | "/wechat-api" | "/msg-api" | "/skills-api" | "/scholar-api";

function override(): string | undefined {
  const value = (globalThis as OnlineServicesGlobal).__VELMOR__?.onlineServicesUrl;
  if (typeof value !== "string" || !/^https?:\/\/[^/]+$/.test(value)) return undefined;
  return value;
}

/** Origin of the online services, without a trailing slash. */
export function onlineServicesOrigin(): string {
  return override() ?? PRODUCT_ONLINE_SERVICES;
}

/** The model gateway's base URL; its account API and the OpenAI-compatible `/v1` hang off it. */
export function getOneAPIUrl(): string {
  return onlineServicesOrigin();
}

/** Base address of one of the online services, e.g. `serviceBase("/sms-api")`. */
export function serviceBase(service: OnlineService): string {
  return onlineServicesOrigin() + service;
}

/** Base of the hosted speech service; `/v1/audio/transcriptions` and `/v1/chat/completions` hang off it. */
export function speechServiceUrl(): string {
  const local = override();
  return local ? `${local}/speech` : PRODUCT_SPEECH_SERVICE;
}
