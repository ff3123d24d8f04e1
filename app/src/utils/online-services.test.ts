import { afterEach, describe, expect, it } from "vitest";
import {
  getOneAPIUrl,
  PRODUCT_ONLINE_SERVICES,
  PRODUCT_SPEECH_SERVICE,
  serviceBase,
  speechServiceUrl,
} from "./online-services";

type Global = { __VELMOR__?: { onlineServicesUrl?: unknown } };

describe("online services addresses", () => {
  afterEach(() => {
    delete (globalThis as Global).__VELMOR__;
  });

  it("uses the product's addresses without an override", () => {
    expect(getOneAPIUrl()).toBe(PRODUCT_ONLINE_SERVICES);
    expect(serviceBase("/sms-api")).toBe(`${PRODUCT_ONLINE_SERVICES}/sms-api`);
    expect(speechServiceUrl()).toBe(PRODUCT_SPEECH_SERVICE);
  });

  it.each([
    ["http://127.0.0.1:8790", "http://127.0.0.1:8790"],
    ["http://127.0.0.1:8790/extra", PRODUCT_ONLINE_SERVICES],
    ["javascript:alert(1)", PRODUCT_ONLINE_SERVICES],
    [42, PRODUCT_ONLINE_SERVICES],
  ])("override %s gives %s", (value, expected) => {
    (globalThis as Global).__VELMOR__ = { onlineServicesUrl: value };
    expect(getOneAPIUrl()).toBe(expected);
    expect(serviceBase("/msg-api")).toBe(`${expected}/msg-api`);
  });

  it("moves the speech service onto the local host", () => {
    (globalThis as Global).__VELMOR__ = { onlineServicesUrl: "http://127.0.0.1:9" };
    expect(speechServiceUrl()).toBe("http://127.0.0.1:9/speech");
  });
});
