import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";

import { showDialog } from "../account/profile-test-support";
import { DialogResearchExpress } from "./dialog-research-express";
import { setScholarFetch, todayUtc } from "./scholar";

const $ = (selector: string) => document.body.querySelector<HTMLElement>(selector);
const titles = () => [...document.body.querySelectorAll(".research-title")].map((title) => title.textContent?.trim());

const paper = (title: string) => ({ title, cn_summary: `${title}：一篇足够长的中文摘要。` });

/** A scholar service whose answers the test releases one by one, in any order. */
function heldService() {
  const held = new Map<string, (body: unknown) => void>();
  const fetch = vi.fn(async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    if (url.pathname.endsWith("/api/digest/dates")) return Response.json({ dates: [] });
    const key = url.pathname.endsWith("/api/digest")
      ? `digest ${url.searchParams.get("date") ?? "today"}`
      : `search ${url.searchParams.get("q")}`;
    return new Promise<Response>((resolve) => held.set(key, (body) => resolve(Response.json(body))));
  });
  setScholarFetch(fetch as unknown as typeof globalThis.fetch);
  const answer = async (key: string, body: unknown) => {
    await waitFor(() => expect([...held.keys()]).toContain(key));
    held.get(key)!(body);
    held.delete(key);
  };
  return { answer };
}

describe("research digest", () => {
  afterEach(() => {
    cleanup();
    localStorage.clear();
    setScholarFetch(undefined);
  });

  it("shows the newest date choice when the answers arrive out of order", async () => {
    localStorage.setItem("velmor_scholar_onboarded", "true");
    const service = heldService();
    showDialog(() => <DialogResearchExpress />, {});
    await waitFor(() => expect($('[data-action="calendar-toggle"]')).not.toBeNull());

    const first = `${todayUtc().slice(0, 8)}01`;
    fireEvent.click($('[data-action="calendar-toggle"]')!);
    fireEvent.click($(`[data-date="${first}"]`)!);

    await service.answer(`digest ${first}`, { date: first, topics: { 金融: [paper("Chosen day")] } });
    await waitFor(() => expect(titles()).toEqual(["Chosen day"]));
    await service.answer("digest today", { topics: { 金融: [paper("Earlier request")] } });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(titles()).toEqual(["Chosen day"]);
  });

  it("shows the results of the newest search when an older one answers last", async () => {
    const service = heldService();
    showDialog(() => <DialogResearchExpress />, {});
    await service.answer("digest today", { topics: {} });
    const field = await waitFor(() => {
      const input = $('[data-slot="research-search"]') as HTMLInputElement | null;
      expect(input).not.toBeNull();
      return input!;
    });

    fireEvent.input(field, { target: { value: "tariff" } });
    await waitFor(() => expect(field.value).toBe("tariff"));
    await new Promise((resolve) => setTimeout(resolve, 450));
    fireEvent.input(field, { target: { value: "tariff war" } });

    await service.answer("search tariff war", [paper("Newest search")]);
    await waitFor(() => expect(titles()).toEqual(["Newest search"]));
    await service.answer("search tariff", [paper("Older search")]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(titles()).toEqual(["Newest search"]);
  });
});
