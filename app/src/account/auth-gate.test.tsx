import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthGate, type LoginConfig } from "./auth-gate";
import { setOnlineFetch } from "./online-fetch";
import { saveAuthToLocal, storedAuthKey } from "./stored-auth";
import { fakeServices } from "./test-services";
import { isolation } from "@velmor/ui/src/helpers/bidi-test-support";

function mount(shell: { setupProvider?: () => Promise<unknown>; clearAuth?: () => Promise<unknown> } = {}) {
  const calls = {
    setupProvider: vi.fn(shell.setupProvider ?? (async () => "✅")),
    clearAuth: vi.fn(shell.clearAuth ?? (async () => null)),
  };
  const ready: LoginConfig[] = [];
  const view = render(() => (
    <AuthGate shell={calls} onConfigReady={(config) => ready.push(config)}>
      <div data-testid="workbench">workbench</div>
    </AuthGate>
  ));
  return { view, calls, ready };
}

const qrServices = {
  "GET /wechat-api/api/wechat/qrcode": { scene: "s1", url: "http://qr/s1.svg" },
  "GET /wechat-api/api/wechat/check": { scanned: false },
};

describe("account gate", () => {
  afterEach(() => {
    cleanup();
    localStorage.clear();
    setOnlineFetch(undefined);
  });

  it.each([
    { name: "installs the provider and admits", setup: async () => "✅" },
    {
      name: "admits even when the provider cannot be written",
      setup: async () => Promise.reject("写入 fernwick.json 失败: denied"),
    },
  ])("with a stored login it $name", async ({ setup }) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    saveAuthToLocal({ username: "ann", token: "sk-stored", loginTime: Date.now(), providerID: "velmor-backend" });
    const { calls, ready } = mount({ setupProvider: setup });
    await screen.findByTestId("workbench");
    expect(calls.setupProvider).toHaveBeenCalledWith("sk-stored", expect.stringMatching(/\/v1$/));
    expect(calls.clearAuth).not.toHaveBeenCalled();
    expect(ready).toEqual([{ providerID: "velmor-backend", apiKey: "sk-stored", username: "ann" }]);
  });

  it("shows its start in Chinese with the dots after the text in a right-to-left window too", async () => {
    saveAuthToLocal({ username: "ann", token: "sk-stored", loginTime: Date.now(), providerID: "velmor-backend" });
    const { view } = mount({ setupProvider: () => new Promise(() => undefined) });
    const splash = await waitFor(() => view.container.querySelector('[data-component="auth-gate-splash"]')!);
    expect(isolation(splash, "正在启动")).toEqual(["isolated: 正在启动..."]);
  });

  it("without a stored login removes the gateway credential once and shows the login page", async () => {
    fakeServices(qrServices);
    saveAuthToLocal({ username: "ann", token: "sk-old", loginTime: 0, providerID: "velmor-backend" });
    const { view, calls, ready } = mount();
    await waitFor(() => expect(view.container.querySelector('[data-component="auth-page"]')).toBeTruthy());
    expect(screen.queryByTestId("workbench")).toBeNull();
    expect(calls.clearAuth).toHaveBeenCalledTimes(1);
    expect(calls.setupProvider).not.toHaveBeenCalled();
    expect(ready).toEqual([]);
    // The expired login was removed on reading.
    expect(localStorage.getItem(storedAuthKey)).toBeNull();
  });

  it("an account login creates a token, stores the login, installs the provider and admits", async () => {
    const services = fakeServices({
      ...qrServices,
      "POST /api/user/login": { success: true, data: { id: 3 } },
      "POST /api/token/": { success: true, message: "" },
      "GET /api/token/": ({ headers }: { headers: Headers }) =>
        services.count("POST /api/token/") === 0
          ? { success: true, data: [] }
          : {
              success: true,
              data: [
                {
                  id: 9,
                  user_id: Number(headers.get("New-Api-User")),
                  key: "sk-fresh",
                  name: "Velmor Auto Token",
                  remain_quota: 5,
                },
              ],
            },
    });
    const { view, calls, ready } = mount();
    await waitFor(() => expect(view.container.querySelector('[data-method="account"]')).toBeTruthy());
    fireEvent.click(view.container.querySelector('[data-slot="tab"][data-method="account"]')!);
    fireEvent.input(view.container.querySelector('input[name="username"]')!, { target: { value: " ann " } });
    fireEvent.input(view.container.querySelector('input[name="password"]')!, { target: { value: " password1 " } });
    fireEvent.click(view.container.querySelector('input[name="agree"]')!);
    fireEvent.click(view.container.querySelector('[data-slot="submit"]')!);
    await screen.findByTestId("workbench");
    expect(services.requests.find((request) => request.key === "POST /api/user/login")?.body).toEqual({
      username: "ann",
      password: "password1",
    });
    expect(calls.setupProvider).toHaveBeenCalledWith("sk-fresh", expect.stringMatching(/\/v1$/));
    expect(ready[0]).toMatchObject({ providerID: "velmor-backend", apiKey: "sk-fresh" });
    const stored = JSON.parse(localStorage.getItem(storedAuthKey)!);
    expect(stored).toMatchObject({ username: "ann", token: "sk-fresh", providerID: "velmor-backend" });
    expect(stored.quota).toBeUndefined();
  });
});
