import type { AppTable } from "./types";

export const zht: AppTable = {};
