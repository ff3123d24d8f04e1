import { waitFor as waitForBase } from "@solidjs/testing-library";
import { createEffect, createMemo, createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { useGlobalSDK } from "../global-sdk/global-sdk";
import { fakeEngine, mountStores } from "./fake-engine";
import { countRoots, useGlobalSync, type GlobalSync } from "./global-sync";

// Generous waits: the whole suite runs beside the native tests, on a busy machine.
const waitFor = <T,>(check: () => T, options: { timeout?: number } = {}) =>
  waitForBase(check, { timeout: 10_000, ...options });

function mount(engine: ReturnType<typeof fakeEngine>, stored: Record<string, Record<string, string>> = {}) {
  let sync: GlobalSync | undefined;
  function Capture() {
    sync = useGlobalSync();
    return <span data-testid="ready">ready</span>;
  }
  const { view, storage } = mountStores(engine, () => <Capture />, stored);
  return { view, sync: () => sync as GlobalSync, storage };
}

const healthy = {
  "GET /global/health": { healthy: true, version: "1" },
  "GET /path": { state: "", config: "", worktree: "", directory: "", home: "/home/ann" },
  "GET /global/config": {},
  "GET /project": [
    { id: "prj_2", worktree: "/home/ann/b" },
    { id: "prj_1", worktree: "/home/ann/a" },
    { id: "prj_3", worktree: "/tmp/fernwick-test-x" },
  ],
  "GET /provider": {
    all: [{ id: "p", models: { old: { status: "deprecated" }, new: {} } }],
    connected: [],
    default: {},
  },
  "GET /provider/auth": {},
};

const sessionEvent = (type: string, info: Record<string, unknown>) => ({ type, properties: { info } });

describe("root count after a list read while events arrived", () => {
  it.each([
    {
      name: "a root created after the read counts",
      listed: ["a"],
      missed: [sessionEvent("session.created", { id: "b" })],
      total: 2,
    },
    {
      name: "a root the read already held counts once",
      listed: ["a", "b"],
      missed: [sessionEvent("session.created", { id: "b" })],
      total: 2,
    },
    {
      name: "a child never counts",
      listed: ["a"],
      missed: [sessionEvent("session.created", { id: "c", parentID: "a" })],
      total: 1,
    },
    {
      name: "a root deleted after the read leaves",
      listed: ["a", "b"],
      missed: [sessionEvent("session.deleted", { id: "b" })],
      total: 1,
    },
    {
      name: "a root deleted before the read is not taken off twice",
      listed: ["a"],
      missed: [sessionEvent("session.deleted", { id: "b" })],
      total: 1,
    },
    {
      name: "an archived root leaves",
      listed: ["a", "b"],
      missed: [sessionEvent("session.updated", { id: "a", time: { archived: 5 } })],
      total: 1,
    },
    {
      name: "a root brought back from the archive counts",
      listed: ["a"],
      missed: [sessionEvent("session.updated", { id: "b", time: { created: 1 } })],
      total: 2,
    },
  ])("$name", ({ listed, missed, total }) => expect(countRoots(listed, missed)).toBe(total));
});

/** Keeps the engine's health check unanswered until the returned function is called. */
function holdHealthCheck(engine: ReturnType<typeof fakeEngine>): () => void {
  let answer: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (answer = resolve));
  const original = engine.fetch;
  engine.fetch = (async (input: RequestInfo | URL) => {
    if (new URL((input as Request).url).pathname === "/global/health") await held;
    return original(input);
  }) as typeof globalThis.fetch;
  return answer;
}

describe("global sync store", () => {
  it("bootstraps, then follows the event stream", async () => {
    const engine = fakeEngine(healthy);
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    expect(sync().data.project.map((project) => project.id)).toEqual(["prj_1", "prj_2"]);
    expect(Object.keys(sync().data.provider.all[0].models)).toEqual(["new"]);
    expect(sync().data.path.home).toBe("/home/ann");

    engine.send({ payload: { type: "project.updated", properties: { id: "prj_0", worktree: "/home/ann/new" } } });
    await waitFor(() => expect(sync().data.project.map((project) => project.id)).toEqual(["prj_0", "prj_1", "prj_2"]));
  });

  it("applies a folder's events once its store exists", async () => {
    const engine = fakeEngine({
      ...healthy,
      "GET /project/current": { id: "prj_1" },
      "GET /agent": [],
      "GET /config": {},
      "GET /session": [{ id: "ses_1", time: { created: 1 } }],
    });
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const folder = createRoot(() => createMemo(() => sync().child("/home/ann/a")[0]));
    await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_1"]));
    engine.send({
      directory: "/home/ann/a",
      payload: { type: "session.created", properties: { info: { id: "ses_0", time: { created: 2 } } } },
    });
    await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_0", "ses_1"]));
    expect(folder().sessionTotal).toBe(2);
  });

  it.each([
    { name: "does not answer", health: new TypeError("Failed to fetch") as unknown },
    { name: "answers unhealthy", health: { healthy: false } as unknown },
  ])(
    "starts with a server that $name: an empty store marked ready, whatever the other reads brought",
    async ({ health }) => {
      const engine = fakeEngine({ ...healthy, "GET /global/health": health });
      const { view, sync } = mount(engine);
      await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
      expect(sync().data.project).toEqual([]);
      expect(sync().data.provider.all).toEqual([]);
      expect(sync().data.path.home).toBe("");
    },
  );

  it("sends the first reads with the health check and writes them only once the server is healthy", async () => {
    const engine = fakeEngine(healthy);
    const answer = holdHealthCheck(engine);
    const { view, sync } = mount(engine);
    const first = ["GET /path", "GET /global/config", "GET /project", "GET /provider", "GET /provider/auth"];
    await waitFor(() => expect(engine.requests).toEqual(expect.arrayContaining(first)));
    expect(view.queryByTestId("ready")).toBeNull();
    answer();
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    expect(sync().data.project.map((project) => project.id)).toEqual(["prj_1", "prj_2"]);
    expect(sync().data.path.home).toBe("/home/ann");
  });

  it("shows the cached project list at start and keeps the cache when the server answers none", async () => {
    const cached = JSON.stringify({ value: [{ id: "prj_c", worktree: "/c", icon: { color: "pink" } }] });
    const engine = fakeEngine({ ...healthy, "GET /project": [] });
    const answer = holdHealthCheck(engine);
    const { view, sync, storage } = mount(engine, { "fernwick.global.dat": { "globalSync.project": cached } });
    const probe = createRoot(() => createMemo(() => (sync() ? sync().data.project.map((project) => project.id) : [])));
    await waitFor(() => expect(view.container.textContent).toBe(""));
    answer();
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    expect(probe()).toEqual([]);
    expect(JSON.parse((await storage("fernwick.global.dat").getItem("globalSync.project")) as string).value[0].id).toBe(
      "prj_c",
    );
  });

  const folderAnswers = {
    ...healthy,
    "GET /project/current": { id: "prj_1" },
    "GET /agent": [],
    "GET /config": {},
    "GET /session": [{ id: "ses_1", time: { created: 1 } }] as unknown,
  };

  it("keeps a session created while the folder's first list is being read", async () => {
    const engine = fakeEngine({ ...folderAnswers });
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let asked = false;
    const original = engine.fetch;
    engine.fetch = (async (input: RequestInfo | URL) => {
      if (new URL((input as Request).url).pathname === "/session") {
        asked = true;
        await held;
      }
      return original(input);
    }) as typeof globalThis.fetch;
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const folder = createRoot(() => createMemo(() => sync().child("/home/ann/a")[0]));
    await waitFor(() => expect(asked).toBe(true));
    engine.send({
      directory: "/home/ann/a",
      payload: { type: "session.created", properties: { info: { id: "ses_0", time: { created: 2 } } } },
    });
    engine.send({
      directory: "/home/ann/a",
      payload: { type: "session.status", properties: { sessionID: "ses_0", status: { type: "busy" } } },
    });
    await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_0"]));
    release();
    await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_0", "ses_1"]));
    expect(folder().sessionTotal).toBe(2);
  });

  it.each([
    {
      name: "the server reloads the folder",
      trigger: async (engine: ReturnType<typeof fakeEngine>) =>
        engine.send({ directory: "/home/ann/a", payload: { type: "server.instance.disposed", properties: {} } }),
    },
    {
      name: "the lost stream stands again",
      trigger: async (engine: ReturnType<typeof fakeEngine>) => {
        engine.ping();
        engine.end();
        await waitFor(() => expect(engine.requests.filter((line) => line === "GET /global/event")).toHaveLength(2), {
          timeout: 15_000,
        });
        engine.ping();
      },
    },
  ])(
    "reads a folder's session list again when $name",
    async ({ trigger }) => {
      const answers = { ...folderAnswers };
      const engine = fakeEngine(answers);
      const { view, sync } = mount(engine);
      await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
      const folder = createRoot(() => createMemo(() => sync().child("/home/ann/a")[0]));
      await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_1"]));
      await waitFor(() => expect(folder().status).not.toBe("loading"));
      // The folder's pages stay up while it is read again: its status never goes back to loading.
      const statuses: string[] = [];
      createRoot(() => createEffect(() => statuses.push(folder().status)));
      answers["GET /session"] = [
        { id: "ses_2", time: { created: 3 } },
        { id: "ses_1", time: { created: 1 } },
      ];
      await trigger(engine);
      await waitFor(() => expect(folder().session.map((session) => session.id)).toEqual(["ses_1", "ses_2"]), {
        timeout: 15_000,
      });
      expect(folder().sessionTotal).toBe(2);
      expect(statuses).not.toContain("loading");
    },
    40_000,
  );

  it("reads an open folder's providers and configuration again when the server reloads after a connection", async () => {
    const answers: Record<string, unknown> = { ...folderAnswers };
    const engine = fakeEngine(answers);
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const folder = createRoot(() => createMemo(() => sync().child("/home/ann/a")[0]));
    await waitFor(() => expect(folder().status).not.toBe("loading"));
    expect(folder().provider.connected).toEqual([]);
    const mine = { id: "mine", name: "Mine", models: { m1: { id: "m1" } } };
    answers["GET /provider"] = { all: [mine], connected: ["mine"], default: { mine: "m1" } };
    answers["GET /config"] = { enabled_providers: ["velmor-backend", "mine"] };
    engine.send({ payload: { type: "global.disposed", properties: {} } });
    await waitFor(() => expect(folder().provider.connected).toEqual(["mine"]));
    expect(folder().provider.all.map((provider) => provider.id)).toEqual(["mine"]);
    expect(folder().config.enabled_providers).toEqual(["velmor-backend", "mine"]);
    expect(sync().data.provider.connected).toEqual(["mine"]);
  });

  it("offers a skill installed or created through the page in every open folder's command list", async () => {
    const answers: Record<string, unknown> = {
      ...folderAnswers,
      "GET /command": [{ name: "review", source: "command" }],
    };
    const engine = fakeEngine(answers);
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const commands = (directory: string) =>
      createRoot(() =>
        createMemo(() =>
          sync()
            .child(directory)[0]
            .command.map((command) => command.name),
        ),
      );
    const [first, second] = [commands("/home/ann/a"), commands("/home/ann/b")];
    await waitFor(() => expect([first(), second()]).toEqual([["review"], ["review"]]));
    answers["GET /command"] = [
      { name: "review", source: "command" },
      { name: "tidy-notes", source: "skill" },
    ];
    await sync().refreshCommands();
    expect([first(), second()]).toEqual([
      ["review", "tidy-notes"],
      ["review", "tidy-notes"],
    ]);
  });

  it("reads everything once a server that was down at start comes up", async () => {
    const engine = fakeEngine(healthy);
    let up = false;
    const original = engine.fetch;
    engine.fetch = (async (input: RequestInfo | URL) => {
      if (!up) throw new TypeError("Failed to fetch");
      return original(input);
    }) as typeof globalThis.fetch;
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { view, sync } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    expect(sync().data.project).toEqual([]);
    up = true;
    await waitFor(() => expect(engine.requests).toContain("GET /global/event"), { timeout: 15_000 });
    engine.ping();
    await waitFor(() => expect(sync().data.project.map((project) => project.id)).toEqual(["prj_1", "prj_2"]));
    error.mockRestore();
  }, 40_000);

  it("reads everything again once a lost stream stands again", async () => {
    const engine = fakeEngine(healthy);
    const { view } = mount(engine);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const count = (line: string) => engine.requests.filter((request) => request === line).length;
    await waitFor(() => expect(count("GET /global/event")).toBe(1));
    engine.ping();
    engine.end();
    await waitFor(() => expect(count("GET /global/event")).toBe(2), { timeout: 15_000 });
    expect(count("GET /project")).toBe(1);
    engine.ping();
    await waitFor(() => expect(count("GET /project")).toBe(2));
  }, 40_000);
  // Events sent while the stream is down are lost; a turn that ended meanwhile still gets its end of
  // turn (the sound and the unseen mark come from it), once, when the statuses are read again.
  it("gives the end of a turn that ended while the stream was down once it stands again", async () => {
    let statuses: Record<string, { type: string }> = {
      ses_1: { type: "busy" },
      ses_2: { type: "busy" },
      ses_3: { type: "retry" },
    };
    const engine = fakeEngine({
      ...healthy,
      "GET /project/current": { id: "prj_1" },
      "GET /agent": [],
      "GET /config": {},
      "GET /session": [],
      "GET /session/status": () => statuses,
    });
    const ended: string[] = [];
    let sync: GlobalSync | undefined;
    function Capture() {
      sync = useGlobalSync();
      useGlobalSDK().event.listen(({ name, details }) => {
        if (details.type === "session.idle")
          ended.push(`${name} ${(details.properties as { sessionID: string }).sessionID}`);
      });
      return <span data-testid="ready">ready</span>;
    }
    const { view } = mountStores(engine, () => <Capture />);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const folder = createRoot(() => createMemo(() => sync!.child("/home/ann/a")[0]));
    await waitFor(() => expect(folder().session_status.ses_1?.type).toBe("busy"));
    const reads = () => engine.requests.filter((request) => request === "GET /session/status").length;
    const before = reads();

    const streams = () => engine.requests.filter((request) => request === "GET /global/event").length;
    const lose = async () => {
      const opened = streams();
      engine.ping();
      engine.end();
      await waitFor(() => expect(streams()).toBe(opened + 1), { timeout: 15_000 });
      engine.ping();
    };
    statuses = { ses_2: { type: "busy" } };
    await lose();
    await waitFor(() => expect(reads()).toBe(before + 1));
    await waitFor(() => expect(folder().session_status.ses_1).toBeUndefined());
    expect(ended.sort()).toEqual(["/home/ann/a ses_1", "/home/ann/a ses_3"]);

    // A read that finds nothing new gives nothing again.
    await lose();
    await waitFor(() => expect(reads()).toBe(before + 2));
    expect(ended).toHaveLength(2);
  }, 60_000);

  // Another client's prompt answered while the page was off its stream: the page never saw the session
  // busy, yet a session it knew gets the end of that turn as the stream would have given it. A session
  // only touched (renamed), one still running, one new to the page, and one whose turn the stream
  // reported once back get nothing.
  it("gives the end of a turn that started and ended while the stream was down to the sessions the page knew", async () => {
    const known = Date.now() - 60_000;
    const later = known + 30_000;
    const finished = (id: string, extra: Record<string, unknown> = {}) => ({
      info: {
        id: `msg_a${id}`,
        sessionID: `ses_${id}`,
        role: "assistant",
        parentID: `msg_u${id}`,
        time: { created: later + 1, completed: later + 2 },
        ...extra,
      },
      parts: [],
    });
    const prompt = (id: string, created: number) => ({
      info: { id: `msg_u${id}`, sessionID: `ses_${id}`, role: "user", time: { created } },
      parts: [],
    });
    const turns: Array<{ id: string; updated?: number; status?: string; newest?: unknown; asked?: number }> = [
      { id: "1", newest: finished("1"), asked: later },
      { id: "2", newest: finished("2", { error: { name: "APIError", data: { message: "quota" } } }), asked: later },
      {
        id: "3",
        newest: finished("3", { error: { name: "MessageAbortedError", data: { message: "stopped" } } }),
        asked: later,
      },
      // Renamed: the newest answer is to a prompt the page had already heard of.
      { id: "4", newest: finished("4"), asked: known - 5 },
      { id: "5", updated: known, newest: finished("5"), asked: later },
      { id: "6", status: "busy", newest: finished("6"), asked: later },
      // A prompt sent without asking for an answer.
      { id: "7", newest: prompt("7", later) },
      // Renamed after a summary the page saw made: the engine does not stamp the session for it.
      { id: "8", newest: finished("8"), asked: known + 10 },
      { id: "9", newest: finished("9"), asked: later },
    ];
    const session = (id: string, updated: number) => ({
      id: `ses_${id}`,
      title: id,
      time: { created: known - 1000, updated },
    });
    const answers: Record<string, unknown> = {
      ...folderAnswers,
      "GET /session": turns.map(({ id }) => session(id, known)),
      "GET /session/status": {},
    };
    for (const { id, newest, asked } of turns) {
      answers[`GET /session/ses_${id}/message`] = [newest];
      if (asked !== undefined) answers[`GET /session/ses_${id}/message/msg_u${id}`] = prompt(id, asked);
    }
    const engine = fakeEngine(answers);
    // Held reads: the folder's read after the loss (so the stream can report a turn first), and the
    // prompts of the turns that end (so the others are settled before them).
    const gates = new Map<string, Promise<void>>();
    const hold = (path: string) => {
      let release = () => undefined as void;
      gates.set(path, new Promise<void>((resolve) => (release = resolve)));
      return () => {
        gates.delete(path);
        release();
      };
    };
    const [requested, answered]: string[][] = [[], []];
    const original = engine.fetch;
    engine.fetch = (async (input: RequestInfo | URL) => {
      const path = new URL((input as Request).url).pathname;
      requested.push(path);
      await gates.get(path);
      const response = await original(input);
      answered.push(path);
      return response;
    }) as typeof globalThis.fetch;

    const ended: string[] = [];
    let sync: GlobalSync | undefined;
    function Capture() {
      sync = useGlobalSync();
      useGlobalSDK().event.listen(({ name, details }) => {
        if (details.type === "session.idle" || details.type === "session.error")
          ended.push(`${name} ${details.type} ${(details.properties as { sessionID: string }).sessionID}`);
      });
      return <span data-testid="ready">ready</span>;
    }
    const { view } = mountStores(engine, () => <Capture />);
    await waitFor(() => expect(view.getByTestId("ready")).toBeTruthy());
    const folder = createRoot(() => createMemo(() => sync!.child("/home/ann/a")[0]));
    await waitFor(() => expect(folder().session).toHaveLength(turns.length));
    await waitFor(() => expect(answered).toContain("/mcp"));
    engine.send({
      directory: "/home/ann/a",
      payload: { type: "message.updated", properties: { info: prompt("8", known + 10).info } },
    });
    await waitFor(() => expect(folder().message.ses_8).toHaveLength(1));

    // While the stream is down: the turns run, and a session the page never knew gets one too.
    answers["GET /session"] = [session("0", later), ...turns.map(({ id, updated }) => session(id, updated ?? later))];
    answers["GET /session/status"] = Object.fromEntries(
      turns.filter(({ status }) => status).map(({ id, status }) => [`ses_${id}`, { type: status }]),
    );
    answers["GET /session/ses_0/message"] = [finished("0")];
    answers["GET /session/ses_0/message/msg_u0"] = prompt("0", later);
    const releaseFolder = hold("/mcp");
    const releasePrompts = ["1", "2", "3"].map((id) => hold(`/session/ses_${id}/message/msg_u${id}`));
    const streams = () => engine.requests.filter((request) => request === "GET /global/event").length;
    const opened = streams();
    engine.ping();
    engine.end();
    await waitFor(() => expect(streams()).toBe(opened + 1), { timeout: 15_000 });
    engine.ping();

    // Back on the stream, which reports a turn of ses_9 before the folder has been read again.
    await waitFor(() => expect(requested.filter((path) => path === "/mcp")).toHaveLength(2));
    const live = (type: string, properties: Record<string, unknown>) =>
      engine.send({ directory: "/home/ann/a", payload: { type, properties } });
    live("session.status", { sessionID: "ses_9", status: { type: "busy" } });
    live("session.status", { sessionID: "ses_9", status: { type: "idle" } });
    live("session.idle", { sessionID: "ses_9" });
    await waitFor(() => expect(ended).toEqual(["/home/ann/a session.idle ses_9"]));
    releaseFolder();

    // The sessions at rest that changed are looked at; the others settle before the turns that end.
    const listed = (path: string) => path.match(/^\/session\/ses_(\d)\/message$/)?.[1];
    await waitFor(() =>
      expect(answered).toEqual(
        expect.arrayContaining([
          "/session/ses_4/message/msg_u4",
          "/session/ses_7/message",
          "/session/ses_8/message/msg_u8",
        ]),
      ),
    );
    await waitFor(() =>
      expect(requested).toEqual(
        expect.arrayContaining(["1", "2", "3"].map((id) => `/session/ses_${id}/message/msg_u${id}`)),
      ),
    );
    expect(requested.map(listed).filter(Boolean).sort()).toEqual(["1", "2", "3", "4", "7", "8"]);
    releasePrompts.forEach((release) => release());
    await waitFor(() => expect(ended).toHaveLength(4));
    expect(ended.slice(1).sort()).toEqual([
      "/home/ann/a session.error ses_2",
      "/home/ann/a session.idle ses_1",
      "/home/ann/a session.idle ses_3",
    ]);
  }, 60_000);
});
