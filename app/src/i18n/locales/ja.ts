import type { AppTable } from "./types";

export const ja: AppTable = {};
