import type { AppTable } from "./types";

export const da: AppTable = {};
