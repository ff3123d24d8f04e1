export function normalizeServerUrl(text: string | undefined | null): string | undefined {
  const trimmed = (text ?? "").trim();
  if (!trimmed) return undefined;
  const withScheme = trimmed.startsWith("http://") || trimmed.startsWith("https://") ? trimmed : `http://${trimmed}`;
  return withScheme.replace(/\/+$/, "");
}

export function serverDisplayName(url: string | undefined | null): string {
  if (!url) return "";
  return url.replace(/^https?:\/\//, "").replace(/\/+$/, "");
}

/** All local servers share one project list, whatever their port. */
export function projectsKey(url: string | undefined | null): string {
  if (!url) return "";
  const host = url.replace(/^https?:\/\//, "").split(":")[0];
  return host === "localhost" || host === "127.0.0.1" ? "local" : url;
}
