import type { AppTable } from "./types";

export const fr: AppTable = {};
