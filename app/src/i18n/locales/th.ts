import type { AppTable } from "./types";

export const th: AppTable = {};
