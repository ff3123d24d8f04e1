import type { AppTable } from "./types";

export const zh: AppTable = {};
