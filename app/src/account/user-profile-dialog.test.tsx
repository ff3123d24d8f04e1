import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { ToastRegion } from "@velmor/ui/src/toast";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setOnlineFetch } from "./online-fetch";
import { showDialog } from "./profile-test-support";
import { saveAuthToLocal, storedAuthKey } from "./stored-auth";
import { fakeServices } from "./test-services";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";
import { memoryKey, UserProfileDialog } from "./user-profile-dialog";

const $ = (selector: string) => document.body.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)];

/** The message centre answering through the platform's fetch, with its read state. */
function messageCentre(items: Array<{ id: number; title: string; body: string; is_read: boolean }>) {
  const requests: string[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    requests.push(`${init?.method ?? "GET"} ${url.pathname}`);
    if (url.pathname.endsWith("/messages"))
      return Response.json({
        success: true,
        data: { total: items.length, items: items.map((item) => ({ ...item, created_at: "2026-12-01T08:00:00Z" })) },
      });
    const read = /\/messages\/(\d+)\/read$/.exec(url.pathname);
    if (read) items.find((item) => item.id === Number(read[1]))!.is_read = true;
    if (url.pathname.endsWith("/mark-all-read")) items.forEach((item) => (item.is_read = true));
    return Response.json({ success: true });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, requests };
}

describe("profile dialog", () => {
  afterEach(() => {
    cleanup();
    localStorage.clear();
    setOnlineFetch(undefined);
  });

  it("without a stored login shows only 'Not signed in' and asks nothing", async () => {
    const services = fakeServices({});
    const centre = messageCentre([]);
    showDialog(() => <UserProfileDialog />, { fetch: centre.fetch });
    await waitFor(() => expect($('[data-slot="not-logged-in"]')?.textContent).toBe("Not signed in"));
    expect($('[data-action="logout"]')).toBeNull();
    expect(services.requests).toEqual([]);
    expect(centre.requests).toEqual([]);
  });

  it("shows the account, opens the messages when some are unread, marks one and then all read", async () => {
    saveAuthToLocal({ username: "ann", token: "sk-1", loginTime: Date.now(), providerID: "velmor-backend" });
    fakeServices({
      "POST /sms-api/user-info": {
        success: true,
        data: { quota: 1_234_567, used_quota: 999, subscription_plan: "pro", aff_code: "AB12CD34" },
      },
    });
    const centre = messageCentre([
      { id: 1, title: "<b>New</b> models", body: "<img src=x onerror=alert(1)>", is_read: false },
      { id: 2, title: "研究速递上线", body: "在会话标题栏点击「研究速递」即可查看。", is_read: false },
      { id: 3, title: "Old", body: "c", is_read: true },
    ]);
    showDialog(() => <UserProfileDialog />, { fetch: centre.fetch });
    await waitFor(() => expect($('[data-slot="unread-badge"]')?.textContent).toBe("2"));
    expect($('[data-slot="messages"]')?.hasAttribute("data-open")).toBe(true);
    // Titles and bodies are text, never markup.
    expect($('[data-message-id="1"] [data-slot="message-title"]')?.textContent).toBe("<b>New</b> models");
    expect($('[data-message-id="1"] img')).toBeNull();
    // A Chinese message keeps its full stop at its end, and is cut there, in a right-to-left window.
    expect(isolation($('[data-message-id="2"]')!, "研究速递")).toEqual([
      "isolated: 研究速递上线",
      "isolated: 在会话标题栏点击「研究速递」即可查看。",
    ]);
    await waitFor(() => expect($('[data-slot="plan"]')?.textContent).toContain("专业版"));
    expect($('[data-slot="credit-remaining"]')?.textContent).toBe("1.2K");
    expect($('[data-slot="invite-link"]')?.textContent).toMatch(/\/invite\/AB12CD34$/);

    fireEvent.click($('[data-message-id="1"]')!);
    await waitFor(() => expect($('[data-slot="unread-badge"]')?.textContent).toBe("1"));
    fireEvent.click($('[data-message-id="3"]')!);
    fireEvent.click($('[data-action="mark-all-read"]')!);
    await waitFor(() => expect($('[data-slot="unread-badge"]')).toBeNull());
    expect($('[data-action="mark-all-read"]')).toBeNull();
    expect(centre.requests.filter((request) => request.startsWith("POST"))).toEqual([
      "POST /msg-api/messages/1/read",
      "POST /msg-api/mark-all-read",
    ]);
  });

  it("leaves the messages closed when none is unread, and shows the stored quota at once", async () => {
    saveAuthToLocal({
      username: "bo",
      token: "sk-2",
      loginTime: Date.now(),
      providerID: "velmor-backend",
      quota: 5_000_000,
      usedQuota: 1_000_000,
    });
    fakeServices({ "POST /sms-api/user-info": new Promise(() => undefined) });
    const centre = messageCentre([{ id: 1, title: "Read", body: "", is_read: true }]);
    showDialog(() => <UserProfileDialog />, { fetch: centre.fetch });
    await waitFor(() => expect(centre.requests).toContain("GET /msg-api/messages"));
    expect($('[data-slot="credit-total"]')?.textContent).toBe("6.0K");
    expect($('[data-slot="usage-percent"]')?.textContent).toBe("17%");
    await waitFor(() => expect($$('[data-slot="messages-header"]').length).toBe(1));
    expect($('[data-slot="messages"]')?.hasAttribute("data-open")).toBe(false);
  });

  it("keeps the messages open when opened by hand while the first page loads", async () => {
    saveAuthToLocal({ username: "bo", token: "sk-2", loginTime: Date.now(), providerID: "velmor-backend" });
    fakeServices({ "POST /sms-api/user-info": { success: false } });
    const centre = messageCentre([{ id: 1, title: "Read", body: "", is_read: true }]);
    let answer: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (answer = resolve));
    const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      await held;
      return centre.fetch(input, init);
    }) as typeof globalThis.fetch;
    showDialog(() => <UserProfileDialog />, { fetch });
    await waitFor(() => expect($('[data-slot="messages-header"]')).not.toBeNull());
    fireEvent.click($('[data-slot="messages-header"]')!);
    await waitFor(() => expect($('[data-slot="messages-note"]')?.textContent).toBe("加载中..."));
    expect(isolation($('[data-slot="messages-note"]')!, "加载中")).toEqual(["isolated: 加载中..."]);
    answer();
    await waitFor(() => expect($('[data-message-id="1"]')).not.toBeNull());
    expect($('[data-slot="messages"]')?.hasAttribute("data-open")).toBe(true);
  });

  it("a memory switch the engine did not take shows an error and flips back", async () => {
    saveAuthToLocal({ username: "ann", token: "sk-1", loginTime: Date.now(), providerID: "velmor-backend" });
    fakeServices({ "POST /sms-api/user-info": { success: false } });
    const writeMemoryState = vi.fn(async () => Promise.reject(new Error("写入记忆设置失败: Permission denied")));
    showDialog(
      () => <UserProfileDialog />,
      { fetch: messageCentre([]).fetch, writeMemoryState },
      (children) => (
        <>
          {children}
          <ToastHost />
        </>
      ),
    );
    const input = await waitFor(() => $('[data-slot="memory"] input')! as HTMLInputElement);
    expect(input.checked).toBe(true);
    fireEvent.click(input);
    await waitFor(() => expect(writeMemoryState).toHaveBeenCalledWith(false));
    await waitFor(() => expect(localStorage.getItem(memoryKey)).toBe("true"));
    await waitFor(() => expect(document.body.textContent).toContain("写入记忆设置失败: Permission denied"));
  });

  it("signing out removes the stored login and reloads", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const reload = vi.fn();
    const location = window.location;
    Object.defineProperty(window, "location", { value: { ...location, reload }, configurable: true });
    saveAuthToLocal({ username: "ann", token: "sk-1", loginTime: Date.now(), providerID: "velmor-backend" });
    fakeServices({ "POST /sms-api/user-info": { success: false } });
    showDialog(() => <UserProfileDialog />, { fetch: messageCentre([]).fetch });
    fireEvent.click(await waitFor(() => $('[data-action="logout"]')!));
    expect(localStorage.getItem(storedAuthKey)).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reload).toHaveBeenCalledTimes(1);
    Object.defineProperty(window, "location", { value: location, configurable: true });
    vi.useRealTimers();
  });
});

function ToastHost() {
  return <ToastRegion />;
}
