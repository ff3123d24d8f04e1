// An OpenAI-compatible chat service on loopback, as a user's own provider: it lists no models,
// refuses every other route, and hands each chat call to the test's own answer.
import http from "node:http";

/**
 * Starts the service. `answer({ request, response, model, key, chunk })` answers each
 * `POST …/chat/completions`: `model` is the one asked for, `key` the bearer key sent, and
 * `chunk(delta, finish)` makes one event of a streamed reply. Resolves to { server, url } with the
 * base URL ending in "/v1".
 */
export async function serveChatCompletions(answer) {
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (piece) => (body += piece));
    request.on("end", () => {
      const route = new URL(request.url, "http://x").pathname;
      if (route.endsWith("/models")) {
        response.writeHead(200, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({ object: "list", data: [] }));
      }
      if (request.method !== "POST" || !route.endsWith("/chat/completions")) {
        response.writeHead(404, { "Content-Type": "application/json" });
        return response.end(JSON.stringify({ error: { message: "Not found" } }));
      }
      const model = JSON.parse(body || "{}").model;
      const key = (request.headers.authorization ?? "").replace(/^Bearer /, "");
      const chunk = (delta, finish = null) =>
        `data: ${JSON.stringify({ id: "c", object: "chat.completion.chunk", model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      answer({ request, response, model, key, chunk });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/v1` };
}
