// The records filter of the marketplace list.

export type SkillFilter = "all" | "official" | "community";

/** A text as a double-quoted literal of the records filter: quotes and backslashes escaped. */
export function quoteFilterText(text: string): string {
  return `"${text.replace(/\\/g, "\\\\").replace(/"/g, '\\"')}"`;
}

/** The filter expression for a search text and a filter; empty when nothing narrows the list. */
export function buildFilter(search: string, filter: SkillFilter): string {
  const parts: string[] = [];
  if (search) {
    const text = quoteFilterText(search);
    parts.push(`(name~${text} || description~${text})`);
  }
  if (filter === "official") parts.push(`tags~"official"`);
  if (filter === "community") parts.push(`tags!~"official"`);
  return parts.join(" && ");
}

/** The summary toast of a batch install; nothing when nothing was installed or found. */
export function batchSummary(installed: number, existing: number): string | undefined {
  if (installed > 0 && existing > 0) return `${installed} 个 Skill 安装成功，${existing} 个已存在`;
  if (installed > 0) return `${installed} 个 Skill 安装成功`;
  if (existing > 0) return `${existing} 个 Skill 已存在，无需重复安装`;
  return undefined;
}

/** Whether a failure of the engine's skill creation means the skill is already there. */
export function isAlreadyExists(error: unknown): boolean {
  const value = error as { name?: unknown; status?: unknown } | null;
  return !!value && (value.name === "SkillAlreadyExistsError" || value.status === 409);
}

/** The message of a thrown value, when it has one. */
export function messageOf(error: unknown): string | undefined {
  if (error instanceof Error && error.message) return error.message;
  const value = error as { message?: unknown; data?: { message?: unknown } } | null;
  if (typeof value?.message === "string" && value.message) return value.message;
  if (typeof value?.data?.message === "string" && value.data.message) return value.data.message;
  return undefined;
}
