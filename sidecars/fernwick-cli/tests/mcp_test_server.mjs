// A small MCP server for the engine's tests, built on the official TypeScript SDK.
//   node mcp_test_server.mjs stdio                 speaks over standard input and output
//   node mcp_test_server.mjs http <port-file> [token]
//                                                  streamable HTTP on a free loopback port, written to
//                                                  <port-file>; with a token, requests without
//                                                  "Authorization: Bearer <token>" get 401
//   node mcp_test_server.mjs broken                prints a reason on standard error and exits
import { createServer } from "node:http";
import { writeFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

function makeServer() {
  const server = new McpServer({ name: "velmor-test", version: "1.0.0" });
  server.registerTool(
    "echo",
    { description: "Echoes a text back, marked so a test can find it", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text: `echo: ${text}` }] }),
  );
  server.registerTool(
    "add",
    { description: "Adds two numbers", inputSchema: { a: z.number(), b: z.number() } },
    async ({ a, b }) => ({ content: [{ type: "text", text: String(a + b) }] }),
  );
  server.registerTool("fail", { description: "Always fails" }, async () => ({
    isError: true,
    content: [{ type: "text", text: "it broke" }],
  }));
  // Answers with one line larger than a client keeps, then never with a real answer.
  server.registerTool("huge", { description: "Sends an oversized line" }, async () => {
    process.stdout.write("x".repeat(17 * 1024 * 1024) + "\n");
    return new Promise(() => {});
  });
  // Says why on standard error and exits in the middle of a call.
  server.registerTool("crash", { description: "Exits" }, async () => {
    process.stderr.write("crash: first reason\ncrash: second reason\n", () => process.exit(4));
    return new Promise(() => {});
  });
  return server;
}

const [mode = "stdio", portFile, token] = process.argv.slice(2);

if (mode === "broken") {
  process.stderr.write("test server: missing configuration file\n");
  process.exit(3);
} else if (mode === "stdio") {
  await makeServer().connect(new StdioServerTransport());
} else if (mode === "http") {
  const http = createServer(async (req, res) => {
    if (token && req.headers.authorization !== `Bearer ${token}`) {
      res.writeHead(401, { "WWW-Authenticate": "Bearer" }).end();
      return;
    }
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : undefined;
    // Stateless: a fresh server and transport per request.
    const server = makeServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on("close", () => void transport.close().then(() => server.close()));
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  });
  http.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(http.address().port)));
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
