// Readable text of a thrown value: the agent server's initialisation errors, exceptions with their
// stacks and causes, texts and anything else as JSON.
export type Translate = (key: string, params?: Record<string, string | number | boolean>) => string;

export interface InitError {
  name: string;
  data: Record<string, unknown>;
}

const separator = "─".repeat(40);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isInitError(value: unknown): value is InitError {
  return isRecord(value) && typeof value.name === "string" && "data" in value && isRecord(value.data);
}

/** JSON with two-space indentation that never fails: big integers as text, repeated objects cut short. */
export function safeJson(value: unknown): string {
  const seen = new WeakSet<object>();
  const text = JSON.stringify(
    value,
    (_key, item: unknown) => {
      if (typeof item === "bigint") return item.toString();
      if (typeof item === "object" && item !== null) {
        if (seen.has(item)) return "[Circular]";
        seen.add(item);
      }
      return item;
    },
    2,
  );
  return text === undefined ? String(value) : text;
}

const asText = (value: unknown) => (typeof value === "string" ? value : safeJson(value));

export function formatInitError(error: InitError, t: Translate): string {
  const data = error.data;
  switch (error.name) {
    case "MCPFailed":
      return t("error.chain.mcpFailed", { name: typeof data.name === "string" ? data.name : "" });
    case "ProviderAuthError":
      return t("error.chain.providerAuthFailed", {
        provider: typeof data.providerID === "string" ? data.providerID : "unknown",
        message: asText(data.message),
      });
    case "APIError": {
      const lines = [typeof data.message === "string" ? data.message : t("error.chain.apiError")];
      if (typeof data.statusCode === "number") lines.push(t("error.chain.status", { status: data.statusCode }));
      if (typeof data.isRetryable === "boolean")
        lines.push(t("error.chain.retryable", { retryable: String(data.isRetryable) }));
      if (typeof data.responseBody === "string" && data.responseBody)
        lines.push(t("error.chain.responseBody", { body: data.responseBody }));
      return lines.join("\n");
    }
    case "ProviderModelNotFoundError": {
      const lines = [
        t("error.chain.modelNotFound", { provider: asText(data.providerID), model: asText(data.modelID) }),
      ];
      if (Array.isArray(data.suggestions) && data.suggestions.length > 0) {
        lines.push(t("error.chain.didYouMean", { suggestions: data.suggestions.map(String).join(", ") }));
      }
      lines.push(t("error.chain.checkConfig"));
      return lines.join("\n");
    }
    case "ProviderInitError":
      return t("error.chain.providerInitFailed", {
        provider: typeof data.providerID === "string" ? data.providerID : "unknown",
      });
    case "ConfigJsonError": {
      const path = typeof data.path === "string" ? data.path : "";
      const message = typeof data.message === "string" ? data.message : "";
      return message
        ? t("error.chain.configJsonInvalidWithMessage", { path, message })
        : t("error.chain.configJsonInvalid", { path });
    }
    case "ConfigDirectoryTypoError":
      return t("error.chain.configDirectoryTypo", {
        dir: asText(data.dir),
        path: asText(data.path),
        suggestion: asText(data.suggestion),
      });
    case "ConfigFrontmatterError":
      return t("error.chain.configFrontmatterError", { path: asText(data.path), message: asText(data.message) });
    case "ConfigInvalidError": {
      const path = asText(data.path);
      const lines = [
        typeof data.message === "string" && data.message
          ? t("error.chain.configInvalidWithMessage", { path, message: data.message })
          : t("error.chain.configInvalid", { path }),
      ];
      if (Array.isArray(data.issues)) {
        for (const issue of data.issues as Array<{ message?: unknown; path?: unknown }>) {
          const where = Array.isArray(issue?.path) ? issue.path.join(".") : "";
          lines.push(`↳ ${String(issue?.message ?? "")} ${where}`);
        }
      }
      return lines.join("\n");
    }
    default:
      return typeof data.message === "string" ? data.message : safeJson(data);
  }
}

export function formatErrorChain(error: unknown, t: Translate, depth = 0, parentMessage?: string): string {
  if (error === null || error === undefined || error === false || error === 0 || error === "")
    return t("error.chain.unknown");
  const heading = depth > 0 ? `\n${separator}\n${t("error.chain.causedBy")}\n` : "";

  if (isInitError(error)) {
    const text = formatInitError(error, t);
    if (depth > 0 && text === parentMessage) return "";
    return `${heading}${error.name}\n${text}`;
  }

  if (error instanceof Error) {
    const message = error.message ?? "";
    const header = message ? `${error.name}: ${message}` : error.name;
    const duplicate = depth > 0 && message === parentMessage;
    const stack = error.stack?.trim();
    let kept = "";
    if (stack) {
      if (duplicate) {
        if (stack.startsWith(header)) kept = stack.split("\n").slice(1).join("\n").trim();
        else kept = stack;
      } else {
        kept = stack.startsWith(header) ? stack : `${header}\n${stack}`;
      }
    } else if (!duplicate) {
      kept = header;
    }
    const blocks: string[] = [];
    if (kept) blocks.push(heading + kept);
    if ("cause" in error && error.cause !== undefined) {
      const cause = formatErrorChain(error.cause, t, depth + 1, message);
      if (cause) blocks.push(cause);
    }
    return blocks.join("\n\n");
  }

  if (typeof error === "string") {
    if (depth > 0 && error === parentMessage) return "";
    return heading + error;
  }

  return heading + safeJson(error);
}

export function formatError(error: unknown, t: Translate): string {
  return formatErrorChain(error, t, 0);
}
