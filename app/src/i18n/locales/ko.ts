import type { AppTable } from "./types";

export const ko: AppTable = {};
