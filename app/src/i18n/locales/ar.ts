import type { AppTable } from "./types";

export const ar: AppTable = {};
