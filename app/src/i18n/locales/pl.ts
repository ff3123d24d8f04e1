import type { AppTable } from "./types";

export const pl: AppTable = {};
