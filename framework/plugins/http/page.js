// Page API of the http facility; installed on window.__FRAMEWORK__ when it exists.
//
// fetch() runs in the shell: the request is registered and sent in one call ("fetch_start"), which
// answers with the status and headers, and with the whole body when it had already ended by then
// (a small answer crosses the bridge once). Otherwise the body is pulled piece by piece
// ("fetch_read_body") into the Response's ReadableStream, so an event stream is read as it
// arrives for as long as it stays open. Until the head arrives the page knows the request by a key
// of its own, which stops it in the shell ("fetch_cancel" with {key}). The request body and the pieces of a response body cross
// the bridge as bytes where the shell's web process extension is loaded, else as base64 text.
// Aborting the signal stops the transfer in the shell at once. Like the page's own fetch, a
// failure rejects with a TypeError (its message is the shell's text) and an abort with the
// signal's reason.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api) return;

  const invoke = (command, args) => api.core.invoke("plugin:http|" + command, args);
  // Requests still open in the shell, each with the body stream being read; a page that goes away
  // closes them, and so does a response that the page drops without reading it to the end. The
  // stream is held here because the Response made from it does not keep it reachable: a collection
  // in the middle of a large body would otherwise cancel a request that is still being read.
  const open = new Map();
  // Keys of the requests sent whose head has not arrived yet. A random prefix per page, so a page
  // loaded again never names a request that its predecessor left open.
  const starting = new Set();
  const keyPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("") + ".";
  let keyCount = 0;
  // A response is often dropped once its body has been taken (`response.body.getReader()`, the
  // reader kept): a body that is being read belongs to its reader, which ends it by reading to the
  // end, cancelling or aborting; only a body nobody took is closed with its response.
  const dropped =
    typeof FinalizationRegistry === "function"
      ? new FinalizationRegistry((rid) => {
          const stream = open.get(rid);
          if (stream && !stream.locked) cancel(rid);
        })
      : null;

  // The engine's own decoder where the page has one: a body of many megabytes is decoded in one call
  // instead of a loop over every byte.
  const nativeFromBase64 = typeof Uint8Array.fromBase64 === "function" ? (text) => Uint8Array.fromBase64(text) : null;

  function fromBase64(text) {
    if (nativeFromBase64) return nativeFromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function abortReason(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException("The operation was aborted.", "AbortError");
  }

  function networkError(error) {
    return new TypeError(typeof error === "string" ? error : (error && error.message) || String(error));
  }

  function cancel(rid) {
    if (!open.delete(rid)) return Promise.resolve();
    return invoke("fetch_cancel", { rid }).catch(() => {});
  }

  // The page's own Request does the work of reading every kind of body (text, ArrayBuffer,
  // typed arrays, Blob, FormData, URLSearchParams) and of choosing its content type. Headers
  // are taken as given, since the Request drops some names that the shell may send.
  async function prepare(input, init) {
    const request = new Request(input, init);
    const headers = new Headers(
      init && init.headers !== undefined ? init.headers : input instanceof Request ? input.headers : undefined,
    );
    if (!headers.has("content-type") && request.headers.has("content-type")) {
      headers.set("content-type", request.headers.get("content-type"));
    }
    const pairs = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    let body = null;
    if (request.method !== "GET" && request.method !== "HEAD") {
      const bytes = new Uint8Array(await request.arrayBuffer());
      const given = (init && init.body != null) || (input instanceof Request && input.body != null);
      if (bytes.length > 0 || given) body = bytes;
    }
    const signal = init && init.signal ? init.signal : request.signal;
    return { args: { method: request.method, url: request.url, headers: pairs, body }, signal };
  }

  // The body as a stream pulled from the shell. `aborted` errors it with the signal's reason at
  // once, whether or not a read is waiting on the shell, as the page's own fetch does.
  function bodyStream(rid, signal) {
    let controller;
    let ended = false;
    const end = (how) => {
      if (ended) return;
      ended = true;
      open.delete(rid);
      how();
    };
    const stream = new ReadableStream({
      start(given) {
        controller = given;
      },
      async pull() {
        let chunk;
        try {
          chunk = await invoke("fetch_read_body", { rid });
        } catch (error) {
          end(() => controller.error(signal && signal.aborted ? abortReason(signal) : networkError(error)));
          return;
        }
        if (ended) return;
        if (chunk.done) {
          end(() => controller.close());
          return;
        }
        controller.enqueue(typeof chunk.data === "string" ? fromBase64(chunk.data) : chunk.data);
      },
      cancel() {
        if (ended) return;
        ended = true;
        if (!open.delete(rid)) return;
        return invoke("fetch_cancel_body", { rid }).catch(() => {});
      },
    });
    const aborted = () => end(() => controller.error(abortReason(signal)));
    return { stream, aborted };
  }

  // Statuses whose response may not carry a body in a Response object.
  const nullBodyStatus = new Set([101, 103, 204, 205, 304]);

  async function fetch(input, init) {
    const { args, signal } = await prepare(input, init);
    if (signal && signal.aborted) throw abortReason(signal);

    const key = keyPrefix + (++keyCount).toString(36);
    const stopEarly = () => {
      if (starting.delete(key)) invoke("fetch_cancel", { key }).catch(() => {});
    };
    starting.add(key);
    if (signal) signal.addEventListener("abort", stopEarly, { once: true });
    let head;
    try {
      head = await invoke("fetch_start", { ...args, key });
    } catch (error) {
      throw signal && signal.aborted ? abortReason(signal) : networkError(error);
    } finally {
      starting.delete(key);
      if (signal) signal.removeEventListener("abort", stopEarly);
    }
    const rid = head.rid;
    // With the whole body the shell has already forgotten the request; else it waits to be read.
    const whole = head.body !== undefined && head.body !== null;
    if (!whole) open.set(rid, null);
    // The head may arrive just as the signal aborts; the request is cancelled and the abort wins.
    if (signal && signal.aborted) {
      cancel(rid);
      throw abortReason(signal);
    }

    const withoutBody = nullBodyStatus.has(head.status) || args.method === "HEAD";
    let content = null;
    let body = null;
    if (withoutBody) {
      cancel(rid);
    } else if (whole) {
      content = typeof head.body === "string" ? fromBase64(head.body) : head.body;
    } else {
      body = bodyStream(rid, signal);
      open.set(rid, body.stream);
      // From here an abort stops the transfer and ends the body.
      if (signal)
        signal.addEventListener(
          "abort",
          () => {
            cancel(rid);
            body.aborted();
          },
          { once: true },
        );
    }
    const response = new Response(body ? body.stream : content, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    if (body && dropped) dropped.register(response, rid);
    Object.defineProperty(response, "url", { value: head.url });
    Object.defineProperty(response, "redirected", { value: head.url !== args.url });
    return response;
  }

  window.addEventListener("pagehide", () => {
    for (const key of Array.from(starting)) {
      starting.delete(key);
      invoke("fetch_cancel", { key }).catch(() => {});
    }
    for (const rid of Array.from(open.keys())) cancel(rid);
  });

  api.http = { fetch };
})();
