// The address of a terminal's stream and what may be said about it in logs and on screen.

export interface ConnectOptions {
  serverUrl: string;
  ptyId: string;
  directory: string;
  password?: string;
  /** Bytes of the terminal's output already shown; the server sends only what follows. */
  cursor?: number;
  /** The screen is restored already and nothing is known of what it holds: replay nothing. */
  skipReplay?: boolean;
}

/** `ws(s)://[fernwick:password@]host/pty/<id>/connect?directory=…` for an http(s) server address. */
export function terminalSocketUrl(options: ConnectOptions): string {
  const url = new URL(options.serverUrl);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  url.pathname = `${url.pathname.replace(/\/+$/, "")}/pty/${encodeURIComponent(options.ptyId)}/connect`;
  url.search = "";
  url.hash = "";
  url.searchParams.set("directory", options.directory);
  if (options.cursor !== undefined) url.searchParams.set("cursor", String(options.cursor));
  else if (options.skipReplay) url.searchParams.set("replay", "0");
  if (options.password) {
    url.username = "fernwick";
    url.password = options.password;
  }
  return url.toString();
}

/** A text with every trace of the password taken out, for logs and messages. */
export function withoutSecret(text: string, password: string | undefined): string {
  if (!password) return text;
  let result = text;
  for (const form of new Set([password, encodeURIComponent(password)])) result = result.split(form).join("***");
  return result;
}

interface Socket {
  readonly readyState: number;
  send(data: string): void;
}

// WebSocket's ready states.
const connecting = 0;
const open = 1;

/**
 * What the user types, sent in order. Keys typed while the stream is still opening (a terminal just
 * started takes the keyboard at once) wait for it to open; keys typed after it closed go nowhere.
 */
export function createTypedInput(socket: Socket) {
  let waiting: string[] = [];
  return {
    type(data: string) {
      if (socket.readyState === open) socket.send(data);
      else if (socket.readyState === connecting) waiting.push(data);
    },
    opened() {
      const held = waiting;
      waiting = [];
      for (const data of held) socket.send(data);
    },
  };
}

const nonAscii = /[^\x00-\x7f]/;

/** Bytes of the UTF-8 form of a text, as the server counts its output. */
export function utf8Length(text: string): number {
  // Output is mostly ASCII, a byte per code unit: one native scan finds where counting must start.
  const first = text.search(nonAscii);
  if (first < 0) return text.length;
  let bytes = text.length;
  for (let i = first; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) continue;
    if (code < 0x800) bytes += 1;
    else if (code >= 0xd800 && code <= 0xdbff) (i++, (bytes += 2));
    else bytes += 2;
  }
  return bytes;
}
