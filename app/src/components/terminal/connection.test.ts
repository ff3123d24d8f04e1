import { describe, expect, it } from "vitest";
import { createTypedInput, terminalSocketUrl, utf8Length, withoutSecret } from "./connection";

describe("terminal socket address", () => {
  const base = { ptyId: "pty_1", directory: "/home/me/项目 a" };
  it.each([
    [
      "plain, with the folder",
      { serverUrl: "http://127.0.0.1:4096" },
      "ws://127.0.0.1:4096/pty/pty_1/connect?directory=%2Fhome%2Fme%2F%E9%A1%B9%E7%9B%AE+a",
    ],
    [
      "https becomes wss",
      { serverUrl: "https://example.test/base/" },
      "wss://example.test/base/pty/pty_1/connect?directory=%2Fhome%2Fme%2F%E9%A1%B9%E7%9B%AE+a",
    ],
    [
      "the password as user fernwick",
      { serverUrl: "http://127.0.0.1:1", password: "p@ss:w/rd" },
      "ws://fernwick:p%40ss%3Aw%2Frd@127.0.0.1:1/pty/pty_1/connect?directory=%2Fhome%2Fme%2F%E9%A1%B9%E7%9B%AE+a",
    ],
    [
      "a cursor after a restored screen",
      { serverUrl: "http://127.0.0.1:1", cursor: 42, skipReplay: true },
      "ws://127.0.0.1:1/pty/pty_1/connect?directory=%2Fhome%2Fme%2F%E9%A1%B9%E7%9B%AE+a&cursor=42",
    ],
    [
      "no replay for a restored screen without a cursor",
      { serverUrl: "http://127.0.0.1:1", skipReplay: true },
      "ws://127.0.0.1:1/pty/pty_1/connect?directory=%2Fhome%2Fme%2F%E9%A1%B9%E7%9B%AE+a&replay=0",
    ],
  ])("%s", (_name, options, expected) => {
    expect(terminalSocketUrl({ ...base, ...options })).toBe(expected);
  });

  it("keeps the password out of texts that may be shown or logged", () => {
    const url = terminalSocketUrl({ ...base, serverUrl: "http://127.0.0.1:1", password: "p@ss:w/rd" });
    expect(withoutSecret(`The URL '${url}' is invalid`, "p@ss:w/rd")).not.toMatch(/p%40ss|p@ss/);
    expect(withoutSecret("nothing secret", undefined)).toBe("nothing secret");
  });

  it.each([
    ["ascii", "abc\r\n", 5],
    ["two-byte", "é", 2],
    ["three-byte", "终端", 6],
    ["four-byte", "😀", 4],
    ["mixed, after a run of ascii", "ls -l\r\n终端 é😀 ok\r\n", 25],
  ])("counts %s output as the server does", (_name, text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });
});

describe("typed input", () => {
  function socket(readyState: number) {
    return {
      readyState,
      sent: [] as string[],
      send(data: string) {
        this.sent.push(data);
      },
    };
  }

  it("holds keys typed while the stream opens and sends them first, in order", () => {
    const ws = socket(WebSocket.CONNECTING);
    const input = createTypedInput(ws);
    for (const key of "echo hi") input.type(key);
    expect(ws.sent).toEqual([]);
    ws.readyState = WebSocket.OPEN;
    input.opened();
    input.type("\r");
    expect(ws.sent.join("")).toBe("echo hi\r");
  });

  it.each([
    ["open", WebSocket.OPEN, ["x"]],
    ["closing", WebSocket.CLOSING, []],
    ["closed", WebSocket.CLOSED, []],
  ])("sends a key on a socket that is %s only if it is open", (_name, state, sent) => {
    const ws = socket(state);
    createTypedInput(ws).type("x");
    expect(ws.sent).toEqual(sent);
  });
});
